// The broker's "CONFERENCE" service: a one-to-one call from its create to its hang-up with the
// direct path offered or not, the refusals of an invitation and of a callee's reject, requests
// from someone who is no party, hot conference names, the ring time of an unanswered call, and
// kicks and ignores recorded.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "engine/core/message/message_container.h"
#include "engine/net/transport/transport_envelope.h"
#include "tests/support/broker/users_file.h"
#include "tests/support/proxies/temp_dir.h"
#include "tests/tools/broker/broker_fixture.h"

namespace kxbroker::test {
namespace {

using kx::testing::BrokerWord;

// Alice uses the fixture's usual client name; the other two need names of their own, since the
// broker tells parties apart by endpoint.
constexpr const char* kAlice = kClientName;
constexpr char kBob[] = "(**):42";
constexpr char kCarol[] = "(**):43";
// An invitation names its callee by call id, while the broker's messages name people by user name,
// so the two differ for each user. Dave is in the file but never logs in, which gives the "not
// logged in" refusal its case.
const kx::testing::TestUser kUsers[] = {{.name = "alice", .call_id = "alice-callid"},
                                        {.name = "bob", .call_id = "bob-callid"},
                                        {.name = "carol", .call_id = "carol-callid"},
                                        {.name = "dave", .call_id = "dave-callid"}};
// Arbitrary bytes: the tests only check that they reach the other party unchanged.
const std::vector<uint8_t> kCaps = {0xC1, 0xC2, 0xC3};
// The ending that the broker gives its conference names, both the ones it makes up and the hot
// ones a client chooses.
const std::string kBrokerAt = std::string("@") + kBrokerName;

using Value = std::variant<std::string, int32_t, bool, std::vector<uint8_t>>;
struct Entry {
  const char* name;
  // The type held here decides the type in the message. Text literals are wrapped in std::string
  // by the callers, because under older variant rules a bare const char* would turn into a bool.
  Value value;
};

// Like a plain string request, but each entry is added by the type it holds. The service name is
// used for both ends, and the entries keep their order.
std::vector<uint8_t> Request(const std::string& from, const std::string& service,
                             const std::vector<Entry>& entries, uint32_t id) {
  morvelta::MessageContainer container;
  for (const Entry& entry : entries) {
    // std::get_if gives null unless that very type is held, so exactly one branch runs for an
    // entry.
    if (const auto* text = std::get_if<std::string>(&entry.value)) {
      container.AddString(entry.name, text->c_str());
    } else if (const auto* number = std::get_if<int32_t>(&entry.value)) {
      container.AddInt(entry.name, *number);
    } else if (const auto* flag = std::get_if<bool>(&entry.value)) {
      container.AddBool(entry.name, *flag);
    } else if (const auto* bytes = std::get_if<std::vector<uint8_t>>(&entry.value)) {
      container.AddBinary(entry.name, bytes->data(), bytes->size());
    }
  }
  std::vector<uint8_t> body;
  EXPECT_TRUE(container.Serialize(body));
  morvelta::EnvelopeAddress address{from, service, "", kBrokerName, service};
  morvelta::TransportEnvelope envelope;
  EXPECT_TRUE(envelope.Build(true, id, address, 20000, body));
  return envelope.TakeBuffer();
}

// Starts each test with Alice, Bob and Carol connected and logged in and with nothing unread on
// their links. The helpers that send do not read what comes back, except Create and LogIn, so a
// test must read each expected message in order before it checks for the next one or for quiet.
class BrokerConferenceTest : public BrokerTest {
 protected:
  void SetUp() override {
    kx::testing::TestBrokerOptions options;
    options.keepalives = false;
    // Read once, when the broker starts: a derived fixture has to fill broker_args_ before it
    // calls this SetUp.
    options.extra_args = broker_args_;
    ASSERT_NO_FATAL_FAILURE(StartBroker(options));
    ASSERT_EQ(kx::testing::LoadTestUsers(*broker_, dir_.path(), kUsers), "");
    alice_ = OpenBoth(kAlice);
    bob_ = OpenBoth(kBob);
    carol_ = OpenBoth(kCarol);
    // Logging in comes after the links are open, since the status check travels over them and its
    // reply comes back on them.
    LogIn(alice_, kAlice, "alice");
    LogIn(bob_, kBob, "bob");
    LogIn(carol_, kCarol, "carol");
  }

  void LogIn(Links& links, const std::string& client, const std::string& user) {
    ASSERT_TRUE(broker_->Do("login-arm " + BrokerWord(client) + " " + user));
    ASSERT_TRUE(links.write.Send(
        Request(client, "LOGIN", {{"Method", std::string("CheckUserLoginStatus")}}, next_id_++)));
    // Takes the reply off the link, so that the first ReadOne of a test gets a conference message.
    ASSERT_NE(ReadOne(links)->body.GetString("UserName"), nullptr);
    ASSERT_TRUE(broker_->Do("login-disarm " + BrokerWord(client)));
  }

  // `client` must be the name under which `links` were opened, because it becomes the source
  // endpoint of the request. Each call uses up one id.
  void Send(Links& links, const std::string& client, const std::vector<Entry>& entries) {
    ASSERT_TRUE(links.write.Send(Request(client, "CONFERENCE", entries, next_id_++)));
  }

  // A conference created by `client`; its name.
  std::string Create(Links& links, const std::string& client, int32_t type = 0,
                     int32_t duration = 30) {
    // Kept before Send moves the counter on. With three logins having used 100 to 102, the first
    // create goes out as 103 and its reply must carry 103.
    const uint32_t id = next_id_;
    Send(links, client,
         {{"Method", std::string("CreateConference")},
          {"MaxPartisipants", 2},
          {"Duration", duration},
          {"Type", type},
          {"ClientCaps", kCaps}});
    auto got = ReadOne(links);
    EXPECT_EQ(got->envelope.GetKind(), morvelta::kEnvelopeKindReply);
    EXPECT_EQ(got->envelope.GetMessageId(), id);
    EXPECT_EQ(got->Text("Method"), "ConferenceCreated");
    EXPECT_EQ(got->Int("Result"), 1);
    // The broker's own form of the name, which later requests must use to refer to the conference.
    return got->Text("Name");
  }

  // Sends only. What follows depends on the callee: an "Invite" there and "UserAccessibleOn" here,
  // or a "Reject" here.
  void Invite(Links& links, const std::string& client, const std::string& conference,
              const std::string& call_id) {
    Send(links, client,
         {{"Method", std::string("Invite")},
          {"Conference", conference},
          {"CallId", call_id},
          {"DirectConnect", 4},
          {"ClientCaps", kCaps}});
  }

  std::vector<std::string> Conferences() { return broker_->Command("conferences"); }

  // More command-line words for the broker.
  std::vector<std::string> broker_args_;
  kx::testing::TempDir dir_{"kx-broker-conference"};
  Links alice_;
  Links bob_;
  Links carol_;
  // Shared by all three clients, so no two requests of a test have the same id.
  uint32_t next_id_ = 100;
};

// Both rounds run against one broker with the same clients, so the second also shows that the
// hang-up of the first left nothing behind.
TEST_F(BrokerConferenceTest, OneToOneCallFromCreateToHangup) {
  for (const bool offer : {true, false}) {
    SCOPED_TRACE(offer ? "direct path offered" : "relayed only");
    ASSERT_TRUE(broker_->Do(std::string("conference-direct ") + (offer ? "on" : "off")));
    const std::string conference = Create(alice_, kAlice);
    EXPECT_EQ(conference.substr(0, 1), "c");
    // A made-up name has the form "c...@" followed by the broker's name. On a name shorter than
    // that ending the subtraction wraps and substr throws, which fails the test.
    EXPECT_EQ(conference.substr(conference.size() - kBrokerAt.size()), kBrokerAt);
    Invite(alice_, kAlice, conference, "bob-callid");

    auto invite = ReadOne(bob_);
    EXPECT_EQ(invite->envelope.GetKind(), morvelta::kEnvelopeKindRequest);
    EXPECT_EQ(invite->envelope.GetSourceEndpoint(), kBrokerName);
    EXPECT_EQ(invite->envelope.GetDestinationService(), "CONFERENCE");
    EXPECT_EQ(invite->keys,
              (std::vector<std::string>{"Method", "Conference", "Name", "DirectConnect",
                                        "NeedConnectInfo", "ClientCaps"}));
    EXPECT_EQ(invite->Text("Method"), "Invite");
    EXPECT_EQ(invite->Text("Conference"), conference);
    EXPECT_EQ(invite->Text("Name"), "alice");
    EXPECT_EQ(invite->Int("DirectConnect"), 4);
    // Starts as the opposite of what is expected, so a value that GetBool never wrote cannot pass.
    // With the direct path offered it starts false and must become true.
    bool need = !offer;
    EXPECT_TRUE(invite->body.GetBool("NeedConnectInfo", need));
    EXPECT_EQ(need, offer);
    EXPECT_EQ(invite->Bytes("ClientCaps"), kCaps);

    // The caller learns the callee's endpoint in both rounds. The callee learns the caller's only
    // when the direct path is offered, so that extra message must be read in one round and be
    // absent in the other.
    auto callee_named = ReadOne(alice_);
    EXPECT_EQ(callee_named->Text("Method"), "UserAccessibleOn");
    EXPECT_EQ(callee_named->Text("Name"), "bob");
    EXPECT_EQ(callee_named->Text("EndPoint"), kBob);
    if (offer) {
      auto caller_named = ReadOne(bob_);
      EXPECT_EQ(caller_named->Text("Method"), "UserAccessibleOn");
      EXPECT_EQ(caller_named->Text("Name"), "alice");
      EXPECT_EQ(caller_named->Text("EndPoint"), kAlice);
    } else {
      EXPECT_TRUE(bob_.read.Quiet(200));
    }
    // The call is listed with both parties as soon as the invitation is delivered, and stays at
    // accepted=0 until the callee accepts.
    EXPECT_EQ(Conferences(), (std::vector<std::string>{"conference name=" + conference +
                                                       " caller=alice callee=bob accepted=0"}));

    // A stranger can neither accept nor end the call.
    Send(carol_, kCarol,
         {{"Method", std::string("Accept")}, {"Conference", conference}, {"DirectConnect", 0}});
    Send(carol_, kCarol, {{"Method", std::string("Hangup")}, {"Conference", conference}});
    // Alice would hear "Accept" or "ConferenceDeleted" had either request counted. That Bob can
    // still accept below shows the call itself was left alone.
    EXPECT_TRUE(alice_.read.Quiet(200));

    const std::vector<uint8_t> bob_caps = {0xB0, 0xB1};
    Send(bob_, kBob,
         {{"Method", std::string("Accept")},
          {"Conference", conference},
          {"Name", std::string("alice")},
          {"UserName", std::string("bob")},
          {"DirectConnect", 1},
          {"ClientCaps", bob_caps}});
    // The broker writes this message anew and does not pass Bob's on: he sent "Name" as alice, the
    // other party, and Alice receives it as bob. His own capability bytes come through, not those
    // of the invitation.
    auto to_caller = ReadOne(alice_);
    EXPECT_EQ(to_caller->keys, (std::vector<std::string>{"Method", "Conference", "Name",
                                                         "ClientCaps", "DirectConnect"}));
    EXPECT_EQ(to_caller->Text("Method"), "Accept");
    EXPECT_EQ(to_caller->Text("Conference"), conference);
    EXPECT_EQ(to_caller->Text("Name"), "bob");
    EXPECT_EQ(to_caller->Bytes("ClientCaps"), bob_caps);
    EXPECT_EQ(to_caller->Int("DirectConnect"), 1);
    // The callee gets an "Accept" too, with fewer entries. Bob sent "DirectConnect" 1; Alice
    // receives that 1 and Bob receives 2.
    auto to_callee = ReadOne(bob_);
    EXPECT_EQ(to_callee->keys, (std::vector<std::string>{"Method", "Conference", "DirectConnect"}));
    EXPECT_EQ(to_callee->Int("DirectConnect"), 2);

    // The conference ping is not answered.
    Send(alice_, kAlice,
         {{"Method", std::string("Ping")},
          {"Conference", conference},
          {"UserName", std::string("alice")}});
    EXPECT_TRUE(alice_.read.Quiet(200));

    Send(bob_, kBob,
         {{"Method", std::string("Hangup")},
          {"Conference", conference},
          {"Name", std::string("bob")}});
    // Both parties are told, the one who hung up included. Reading both messages leaves the links
    // empty for the next round.
    for (Links* party : {&alice_, &bob_}) {
      auto deleted = ReadOne(*party);
      EXPECT_EQ(deleted->Text("Method"), "ConferenceDeleted");
      EXPECT_EQ(deleted->Int("Result"), 0);
      EXPECT_EQ(deleted->Text("Name"), conference);
    }
    EXPECT_TRUE(Conferences().empty());
  }
}

// A broker whose clients leave once their links stayed away a second.
class BrokerPartyGoneTest : public BrokerConferenceTest {
 protected:
  // In milliseconds; the test derives its waiting time from it.
  static constexpr int kPartyTimeoutMs = 1000;
  void SetUp() override {
    // Must come before the base SetUp, which starts the broker with these words.
    broker_args_ = {"--party-timeout", std::to_string(kPartyTimeoutMs)};
    BrokerConferenceTest::SetUp();
  }
  // `caller` calls `callee` and the callee accepts (relayed); the conference's name.
  std::string Connected(Links& caller, const std::string& caller_name, Links& callee,
                        const std::string& callee_name, const std::string& callee_call_id) {
    const std::string conference = Create(caller, caller_name);
    Invite(caller, caller_name, conference, callee_call_id);
    // Takes all four messages off the links, so both are empty when this returns. It needs
    // "conference-direct off": with the direct path offered the callee would get
    // "UserAccessibleOn" next, and the last check would find that in place of "Accept".
    EXPECT_EQ(ReadOne(callee)->Text("Method"), "Invite");
    EXPECT_EQ(ReadOne(caller)->Text("Method"), "UserAccessibleOn");
    Send(callee, callee_name,
         {{"Method", std::string("Accept")}, {"Conference", conference}, {"DirectConnect", 0}});
    EXPECT_EQ(ReadOne(caller)->Text("Method"), "Accept");
    EXPECT_EQ(ReadOne(callee)->Text("Method"), "Accept");
    return conference;
  }
};

// A party whose links close and stay away longer than the party time-out has left: its call
// is deleted as by its hang-up and the other party hears "ConferenceDeleted". Links that come
// back in time keep the call.
TEST_F(BrokerPartyGoneTest, APartyWhoseLinksStayAwayLeavesItsCall) {
  ASSERT_TRUE(broker_->Do("conference-direct off"));
  const std::string kept = Connected(carol_, kCarol, bob_, kBob, "bob-callid");
  // Both links close and come back under the same endpoint name, with no new login. The broker
  // still takes Carol for the party of her call, as her hang-up below shows.
  carol_.write.Close();
  carol_.read.Close();
  carol_ = OpenBoth(kCarol);
  // 2000 ms is twice the time-out, so a timer that kept running after Carol's return would show up
  // here as "ConferenceDeleted".
  EXPECT_TRUE(bob_.read.Quiet(2 * kPartyTimeoutMs));
  EXPECT_EQ(Conferences().size(), 1u);
  Send(carol_, kCarol, {{"Method", std::string("Hangup")}, {"Conference", kept}});
  // Both messages are read so that Bob's link is empty when the second call begins.
  EXPECT_EQ(ReadOne(bob_)->Text("Method"), "ConferenceDeleted");
  EXPECT_EQ(ReadOne(carol_)->Text("Method"), "ConferenceDeleted");

  const std::string conference = Connected(alice_, kAlice, bob_, kBob, "bob-callid");
  alice_.write.Close();
  alice_.read.Close();
  // Nothing is sent here; the message comes only after the broker has waited out the 1000 ms, so
  // ReadOne has to wait longer than that.
  auto deleted = ReadOne(bob_);
  EXPECT_EQ(deleted->Text("Method"), "ConferenceDeleted");
  EXPECT_EQ(deleted->Text("Name"), conference);
  EXPECT_TRUE(Conferences().empty());
  // Bob is free for the next call.
  const std::string next = Create(carol_, kCarol);
  // Were Bob still held by the deleted call, Carol would get a "Reject" with cause 2 and Bob would
  // hear nothing.
  Invite(carol_, kCarol, next, "bob-callid");
  EXPECT_EQ(ReadOne(bob_)->Text("Method"), "Invite");
}

TEST_F(BrokerConferenceTest, InvitationsRefusedByTheCalleesState) {
  // Bob is in a call with carol; dave is not logged in; nobody has "zed-callid".
  const std::string busy = Create(carol_, kCarol);
  Invite(carol_, kCarol, busy, "bob-callid");
  // Clears Bob's "Invite" and "UserAccessibleOn" and then Carol's "UserAccessibleOn". Bob has two
  // to read because the broker offers the direct path unless told otherwise.
  ReadOne(bob_);
  ReadOne(bob_);
  ReadOne(carol_);
  struct Case {
    const char* call_id;
    int32_t cause;
  };
  // Cause 2 is a callee already in a call, 3 one who is not logged in, 5 a call id that nobody
  // has. Bob counts as busy although he has not accepted yet: being invited is enough.
  const Case cases[] = {{"bob-callid", 2}, {"dave-callid", 3}, {"zed-callid", 5}, {"", 5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call_id);
    const std::string conference = Create(alice_, kAlice);
    Invite(alice_, kAlice, conference, c.call_id);
    auto refusal = ReadOne(alice_);
    EXPECT_EQ(refusal->Text("Method"), "Reject");
    EXPECT_EQ(refusal->Text("Conference"), conference);
    EXPECT_EQ(refusal->Text("CallId"), c.call_id);
    EXPECT_EQ(refusal->Int("Cause"), c.cause);
    // A refused invitation leaves its conference standing. Without this the next create would end
    // it first, and Create would read "ConferenceDeleted" in place of its reply. The conference
    // goes under "Name" here, not under "Conference".
    Send(alice_, kAlice, {{"Method", std::string("DeleteConference")}, {"Name", conference}});
    EXPECT_EQ(ReadOne(alice_)->Text("Method"), "ConferenceDeleted");
  }
  // The refusals are settled between the broker and the caller; the busy callee never learns of
  // them.
  EXPECT_TRUE(bob_.read.Quiet(100));

  // The callee's reject reaches the caller with the callee's call id and drops the call.
  Send(carol_, kCarol,
       {{"Method", std::string("Reject")},
        {"Conference", busy},
        {"Name", std::string("carol")},
        {"UserName", std::string("bob")}});
  EXPECT_TRUE(carol_.read.Quiet(200)) << "only the callee rejects";
  Send(bob_, kBob,
       {{"Method", std::string("Reject")},
        {"Conference", busy},
        {"Name", std::string("carol")},
        {"UserName", std::string("bob")}});
  // Bob's request held neither a call id nor a cause: the broker fills in his call id, by which
  // Carol invited him, and cause 0.
  auto rejected = ReadOne(carol_);
  EXPECT_EQ(rejected->Text("Method"), "Reject");
  EXPECT_EQ(rejected->Text("CallId"), "bob-callid");
  EXPECT_EQ(rejected->Int("Cause"), 0);
  EXPECT_TRUE(Conferences().empty());
}

TEST_F(BrokerConferenceTest, HotNamesKicksAndTheRingTime) {
  // Type 5 asks for a hot conference, whose name the client picks: "room" comes back with the
  // broker's ending added.
  Send(alice_, kAlice,
       {{"Method", std::string("CreateConference")},
        {"Type", 5},
        {"Name", std::string("room")},
        {"Password", std::string("pw")}});
  auto hot = ReadOne(alice_);
  EXPECT_EQ(hot->Int("Result"), 1);
  EXPECT_EQ(hot->Text("Name"), "room" + kBrokerAt);
  // The owner enters its conference through the pushed "Join" answer, then hears who is in.
  auto entered = ReadOne(alice_);
  EXPECT_EQ(entered->Text("Method"), "Join");
  EXPECT_EQ(entered->Int("Result"), 6);
  EXPECT_EQ(entered->Text("UserName"), "alice");
  // Read to empty the link, so that the quiet check further down sees only what the kick and the
  // ignore bring.
  EXPECT_EQ(ReadOne(alice_)->Text("Method"), "SendPartsList");
  Send(carol_, kCarol,
       {{"Method", std::string("CreateConference")}, {"Type", 5}, {"Name", std::string("room")}});
  auto taken = ReadOne(carol_);
  EXPECT_EQ(taken->Int("Result"), 412);
  EXPECT_EQ(taken->Text("Name"), "<none>");

  Send(alice_, kAlice,
       {{"Method", std::string("Kick")},
        {"Conference", hot->Text("Name")},
        {"Name", std::string("bob")}});
  Send(alice_, kAlice,
       {{"Method", std::string("Ignore")},
        {"Conference", hot->Text("Name")},
        {"Name", std::string("carol")}});
  // Neither request is answered. Bob and Carol never joined this conference, yet both are
  // recorded, so the broker notes the names without looking for them among those present.
  EXPECT_TRUE(alice_.read.Quiet(200));
  EXPECT_EQ(broker_->Command("conference-recorded"),
            (std::vector<std::string>{
                "recorded method=Kick conference=room" + kBrokerAt + " user=bob",
                "recorded method=Ignore conference=room" + kBrokerAt + " user=carol"}));

  // Creating again ends what the client created before: it holds one own call at a time.
  Send(alice_, kAlice, {{"Method", std::string("CreateConference")}, {"Type", 0}});
  // The old conference's end comes before the new one's reply. Create expects its reply first, so
  // this request is sent by hand.
  auto ended = ReadOne(alice_);
  EXPECT_EQ(ended->Text("Method"), "ConferenceDeleted");
  EXPECT_EQ(ended->Text("Name"), "room" + kBrokerAt);
  EXPECT_EQ(ReadOne(alice_)->Text("Method"), "ConferenceCreated");

  // Unanswered, a call ends with its ring time (the create's "Duration", here 1 s).
  const std::string call = Create(carol_, kCarol, 0, 1);
  Invite(carol_, kCarol, call, "bob-callid");
  // Takes off the messages that the invitation brings, two for Bob and one for Carol, so that the
  // next on each link is the end of the call.
  ReadOne(bob_);
  ReadOne(bob_);
  ReadOne(carol_);
  // Nobody hangs up or rejects; after its 1 s the broker ends the call by itself and tells caller
  // and callee alike.
  for (Links* party : {&carol_, &bob_}) {
    auto deleted = ReadOne(*party);
    EXPECT_EQ(deleted->Text("Method"), "ConferenceDeleted");
    EXPECT_EQ(deleted->Text("Name"), call);
  }
}

}  // namespace
}  // namespace kxbroker::test
