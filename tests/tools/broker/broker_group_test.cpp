// The broker's group conferences, with scripted clients on loopback: creating one pushes the
// owner's "Join"; joining and its refusals; the announcements of members arriving, changing
// and leaving; kicks, bans and the owner's end; the owner's invitations and the requests to be
// invited; and the relay's fan-out of a member's stream to several receivers, a stalled one
// among them.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "engine/core/message/message_container.h"
#include "engine/core/wire/byte_writer.h"
#include "engine/net/handshake/handshake_message.h"
#include "engine/net/handshake/stream_hello.h"
#include "engine/net/stream/stream_constants.h"
#include "engine/net/stream/stream_frame_header.h"
#include "engine/net/transport/transport_envelope.h"
#include "tests/support/broker/users_file.h"
#include "tests/support/proxies/temp_dir.h"
#include "tests/tools/broker/broker_fixture.h"
#include "tools/broker/group_room.h"
#include "tools/broker/stream_pairing.h"

namespace kxbroker::test {
namespace {

using kx::testing::BrokerHex;
using kx::testing::BrokerWord;

// The login name comes first and the display name second: logging in as "alice" gives "Alice" back
// as "DisplayName". The tests also address these users by call ids of the form "alice-callid".
const std::vector<kx::testing::TestUser> kUsers = kx::testing::CallableTestUsers(
    {{"alice", "Alice"}, {"bob", "Bob"}, {"carol", "Carol"}, {"dave", "Dave"}}, 1);
// Has to stay above kRoom, which is built from it during static initialisation in order of
// definition. Its value is "@ABCD:1".
const std::string kBrokerAt = std::string("@") + kBrokerName;
// The conference name the broker gives a type 5 room created as "@c_room": the "@c_" goes and the
// broker's suffix is added, giving "room@ABCD:1".
const std::string kRoom = "room" + kBrokerAt;
// The order matters: Start logs the users in by it and numbers their endpoints from it.
const std::vector<std::string> kUserNames = {"alice", "bob", "carol", "dave"};

using Value = std::variant<std::string, int32_t, bool, std::vector<uint8_t>>;
// One key and value of a request body. Text is written as std::string in the tables, so that a
// literal's pointer can never be taken for the bool alternative. `name` is borrowed and must
// outlive the entry, as a literal does.
struct Entry {
  const char* name;
  Value value;
};

// A capability blob that tells whose it is: "alice" gives {0xC0, 0x61} and "bob" {0xC0, 0x62}. It
// works because the four test users differ in their first letter; two users sharing one would be
// indistinguishable in the "ClientCaps" checks.
std::vector<uint8_t> CapsOf(const std::string& user) {
  return std::vector<uint8_t>{0xC0, static_cast<uint8_t>(user[0])};
}

// Serialises `entries` in the order given and wraps them in an envelope from `from` to `service`
// at the broker. Failures are reported with EXPECT, since gtest's ASSERT macros need a function
// returning void.
std::vector<uint8_t> Request(const std::string& from, const std::string& service,
                             const std::string& reply_service, const std::vector<Entry>& entries,
                             uint32_t id) {
  morvelta::MessageContainer container;
  for (const Entry& entry : entries) {
    // One branch for each alternative of Value. An alternative added there without a branch here
    // would be left out of the body with no error. Text goes in as a C string, so it ends at its
    // first NUL.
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
  // The sender's endpoint and the service that takes its answers come first, the broker and the
  // service asked come last.
  morvelta::EnvelopeAddress address{from, reply_service, "15", kBrokerName, service};
  morvelta::TransportEnvelope envelope;
  EXPECT_TRUE(envelope.Build(true, id, address, 20000, body));
  return envelope.TakeBuffer();
}

// The users named in a "SendPartsList" body with their "PubConfStatus".
std::map<std::string, int32_t> Parts(const Got& got) {
  std::map<std::string, int32_t> parts;
  // Carries the name from one key to the next, because the list is flat: "UserName" alice,
  // "PubConfStatus" 2, "UserName" bob, "PubConfStatus" 1 becomes {alice: 2, bob: 1}. A user with
  // no status after the name does not appear in the result.
  std::string user;
  // Walked as a copy, since `got` is const and the walk moves the container's cursor.
  morvelta::MessageContainer body = got.body;
  for (body.Rewind(); body.Next();) {
    const std::string key = body.CurrentName();
    if (key == "UserName") user = body.CurrentString();
    int32_t status = 0;
    if (key == "PubConfStatus" && body.CurrentInt(status)) parts[user] = status;
  }
  return parts;
}

// One broker with four logged-in users. Each read link is a strict queue: a test has to consume
// what every step sends to every user, in order, or the leftover turns up in a later Next as the
// wrong method or makes a Quiet check fail.
class BrokerGroupTest : public BrokerTest {
 protected:
  // A logged-in user: `endpoint` is the name both links were opened under and the sender of its
  // requests, `user` the login name that conference messages carry.
  struct Client {
    std::string endpoint;
    std::string user;
    Links links;
  };

  // A fatal assertion inside Start only returns from Start; the wrapper turns it into a failed
  // SetUp, so that the test body does not run without its clients.
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(Start({})); }

  // Starts the broker with `extra_args`, loads the users and logs each one in on its own pair of
  // links. Called once per test: by SetUp here, by the test itself in BrokerGroupStreamTest.
  void Start(std::vector<std::string> extra_args) {
    kx::testing::TestBrokerOptions options;
    // The Quiet checks need read links that carry nothing but what a test provokes.
    options.keepalives = false;
    options.extra_args = std::move(extra_args);
    ASSERT_NO_FATAL_FAILURE(StartBroker(options));
    // Returns the error as text, so the empty string is success. The users have to be known to the
    // broker before the logins below.
    ASSERT_EQ(kx::testing::LoadTestUsers(*broker_, dir_.path(), kUsers), "");
    // Only part of the endpoint names, "(**):40" for alice to "(**):43" for dave. The sockets
    // themselves connect to the broker's own port.
    int port = 40;
    for (const std::string& user : kUserNames) {
      auto client = std::make_unique<Client>();
      client->endpoint = "(**):" + std::to_string(port++);
      client->user = user;
      client->links = OpenBoth(client->endpoint);
      // Arming ties the endpoint to the user before LOGIN is sent. The command and the LOGIN
      // travel by different channels, so the answer is read before disarming; otherwise the disarm
      // could overtake the login.
      ASSERT_TRUE(broker_->Do("login-arm " + BrokerWord(client->endpoint) + " " + user));
      Send(*client, "LOGIN", {{"Method", std::string("CheckUserLoginStatus")}});
      // A "UserName" in the answer shows that the login took. When nothing arrives, ReadOne hands
      // back an empty Got, so this fails as an assertion and not as a crash.
      ASSERT_NE(ReadOne(client->links)->body.GetString("UserName"), nullptr);
      ASSERT_TRUE(broker_->Do("login-disarm " + BrokerWord(client->endpoint)));
      clients_[user] = std::move(client);
    }
  }

  // Throws std::out_of_range for a user Start has not logged in.
  Client& c(const std::string& user) { return *clients_.at(user); }

  // Sends from the client's write link; the answer has to be read separately, with Next. Without
  // `reply_service` the answer comes back to the service asked, as for LOGIN and USER_PRESENCE.
  // The ASSERT leaves only this function, so a failed send shows again as a timeout in the
  // caller's next read.
  void Send(Client& from, const std::string& service, const std::vector<Entry>& entries,
            const std::string& reply_service = "") {
    ASSERT_TRUE(from.links.write.Send(Request(from.endpoint, service,
                                              reply_service.empty() ? service : reply_service,
                                              entries, next_id_++)));
  }
  // Conference requests go to one service and are answered on another, which is why the tests
  // expect "MULTI_CONFERENCE" as the destination of the answers.
  void Conference(const std::string& user, const std::vector<Entry>& entries) {
    Send(c(user), "CONFERENCE", entries, "MULTI_CONFERENCE");
  }

  // The next envelope of `user`, which must carry `method`.
  std::unique_ptr<Got> Next(const std::string& user, const std::string& method) {
    auto got = ReadOne(c(user).links);
    EXPECT_EQ(got->Text("Method"), method) << "to " << user;
    return got;
  }
  // Proves silence only for the time watched. An envelope that comes later is met by the user's
  // next read, where its method will not match.
  bool Quiet(const std::string& user, int ms = 0) { return c(user).links.read.Quiet(ms); }

  // `owner` creates a conference of `type`; its name. Reads the created answer, the pushed
  // "Join" and the parts list.
  std::string Create(const std::string& owner, int32_t type, const std::string& name = "@c_room",
                     const std::string& password = "pw", int32_t max = 6) {
    // Leaves the owner's link drained: the answer, the pushed "Join" and the first parts list are
    // all consumed. The name returned is the broker's, "room@ABCD:1" for the defaults with type 5,
    // and later requests need that form in "Conference".
    Conference(owner, {{"Method", std::string("CreateConference")},
                       {"MaxPartisipants", max},
                       {"Duration", 36000},
                       {"Type", type},
                       {"Name", name},
                       {"Password", password},
                       {"ClientCaps", CapsOf(owner)}});
    auto created = Next(owner, "ConferenceCreated");
    EXPECT_EQ(created->Int("Result"), 1);
    auto joined = Next(owner, "Join");
    EXPECT_EQ(joined->Text("Conference"), created->Text("Name"));
    Next(owner, "SendPartsList");
    return created->Text("Name");
  }

  // `user` joins by `name`; the answer.
  std::unique_ptr<Got> Join(const std::string& user, const std::string& name,
                            const std::string& password = "pw", int32_t type = 5) {
    // Reads the direct answer and does not judge its "Result", so refusals can use it too. After a
    // successful join the announcements and parts lists are still waiting on the links;
    // JoinAndSettle reads those as well.
    Conference(user, {{"Method", std::string("Join")},
                      {"Type", type},
                      {"Password", password},
                      {"Name", name},
                      {"UserName", user},
                      {"ClientCaps", CapsOf(user)}});
    return Next(user, "Join");
  }

  // `user` joins and every member reads what the join brings; `before` are the members in.
  void JoinAndSettle(const std::string& user, const std::vector<std::string>& before,
                     const std::string& name = "@c_room") {
    // `before` must be in the order the members joined, because the newcomer is told of them in
    // that order. With carol joining {alice, bob} it reads eight envelopes: her answer, one
    // announcement each for alice and bob, two for carol, then three parts lists.
    auto answer = Join(user, name);
    // Fatal, since a refused join is followed by nothing and each read below would wait out its
    // full timeout.
    ASSERT_EQ(answer->Int("Result"), 6) << user;
    for (const std::string& member : before) {
      EXPECT_EQ(Next(member, "ReceiverConnected")->Text("UserName"), user);
    }
    for (const std::string& member : before) {
      EXPECT_EQ(Next(user, "ReceiverConnected")->Text("UserName"), member);
    }
    // On every link the parts list comes after the announcements, so it is read last.
    for (const std::string& member : before) Next(member, "SendPartsList");
    Next(user, "SendPartsList");
  }

  // The asker's read link must be drained first, or Next takes an older envelope for the answer.
  int32_t PresenceOf(const std::string& asker, const std::string& call_id) {
    Send(c(asker), "USER_PRESENCE",
         {{"Method", std::string("GetUserStatus")}, {"CallId", call_id}});
    return Next(asker, "GetUserStatus")->Int("UserPresStatus");
  }

  // The stream name the relay knows `user` by in `conference`.
  std::string StreamOf(const std::string& conference, const std::string& user) {
    // Finds the room's line in the "groups" report and pairs its two comma lists by position: with
    // members=alice,bob the second entry of streams= is bob's. Gives "" when the room or the user
    // is not there.
    for (const std::string& line : broker_->Command("groups")) {
      // The trailing space ends the name, so a room whose name merely begins with this one does
      // not match.
      if (line.find("name=" + BrokerWord(conference) + " ") == std::string::npos) continue;
      // The text between "key=" and the next space. For the last field of the line find returns
      // npos, and substr cuts the oversized length at the end of the line. The key has to be
      // present; a miss is not detected here.
      const auto field = [&](const std::string& key) {
        const size_t start = line.find(key + "=") + key.size() + 1;
        return line.substr(start, line.find(' ', start) - start);
      };
      std::vector<std::string> members;
      std::vector<std::string> streams;
      for (auto* list : {&members, &streams}) {
        // The added comma ends the last item like the others: "alice,bob," gives alice at 0 and
        // bob at 6, and the search from 10 finds nothing and stops.
        std::string text = field(list == &members ? "members" : "streams") + ",";
        for (size_t at = 0, comma; (comma = text.find(',', at)) != std::string::npos;
             at = comma + 1) {
          list->push_back(text.substr(at, comma - at));
        }
      }
      for (size_t i = 0; i < members.size() && i < streams.size(); ++i) {
        if (members[i] == user) return streams[i];
      }
    }
    return "";
  }

  // One line for each group room the broker holds; empty once the last has ended.
  std::vector<std::string> Groups() { return broker_->Command("groups"); }

  // Holds the users file. TearDown stops the broker before any member is destroyed, so the
  // directory outlives the process using it.
  kx::testing::TempDir dir_{"kx-broker-group"};
  std::map<std::string, std::unique_ptr<Client>> clients_;
  // Shared by the four clients, so no two requests of a test carry the same id. The logins take
  // 100 to 103.
  uint32_t next_id_ = 100;
};

// Runs the four room types one after another against the same broker. Each round ends its room and
// checks that nothing of it is left, so the next one starts with alice free.
TEST_F(BrokerGroupTest, CreatingOpensARoomAndPushesTheOwnersJoin) {
  struct Case {
    int32_t type;
    const char* name;  // as the create gives it
    // "c" stands for a name the broker makes up; any other value is compared in full.
    std::string conference;
    int32_t presence;  // the owner's, while the room is held
  };
  // Type 5 alone shows in the owner's presence, as 5; with the other types it stays at 1, the
  // value it also has with no room.
  const Case cases[] = {
      {5, "@c_room", kRoom, 5},
      {4, "", "c", 1},
      {2, "lobby", "lobby" + kBrokerAt, 1},
      {7, "", "c", 1},
  };
  for (const Case& t : cases) {
    SCOPED_TRACE("type " + std::to_string(t.type));
    Conference("alice", {{"Method", std::string("CreateConference")},
                         {"MaxPartisipants", 6},
                         {"Duration", 36000},
                         {"Type", t.type},
                         {"Name", std::string(t.name)},
                         {"Password", std::string("pw")},
                         {"ClientCaps", CapsOf("alice")}});
    auto created = Next("alice", "ConferenceCreated");
    EXPECT_EQ(created->envelope.GetKind(), morvelta::kEnvelopeKindReply);
    EXPECT_EQ(created->Int("Result"), 1);
    const std::string name = created->Text("Name");
    if (t.conference == "c") {
      // Only the two ends of a made-up name can be predicted: a leading 'c' and the broker's
      // suffix.
      EXPECT_EQ(name.front(), 'c');
      EXPECT_EQ(name.substr(name.size() - kBrokerAt.size()), kBrokerAt);
    } else {
      EXPECT_EQ(name, t.conference);
    }

    auto joined = Next("alice", "Join");
    // Nobody asked to join, so this arrives as a request and not as a reply, though with the same
    // keys in the same order as the answer to a real "Join".
    EXPECT_EQ(joined->envelope.GetKind(), morvelta::kEnvelopeKindRequest);
    EXPECT_EQ(joined->envelope.GetDestinationService(), "MULTI_CONFERENCE");
    EXPECT_EQ(joined->keys, (std::vector<std::string>{"Method", "Result", "Conference", "UserName",
                                                      "DisplayName", "ClientCaps"}));
    EXPECT_EQ(joined->Int("Result"), 6);
    EXPECT_EQ(joined->Text("Conference"), name);
    EXPECT_EQ(joined->Text("UserName"), "alice");
    EXPECT_EQ(joined->Text("DisplayName"), "Alice");
    EXPECT_EQ(joined->Bytes("ClientCaps"), CapsOf("alice"));
    auto parts = Next("alice", "SendPartsList");
    EXPECT_EQ(parts->envelope.GetDestinationService(), "USER_PRESENCE");
    // Status 2 is the owner's; other members are listed with 1.
    EXPECT_EQ(Parts(*parts), (std::map<std::string, int32_t>{{"alice", 2}}));
    // The parts list carries the owner's presence too. It is compared with the table here, then
    // asked for by bob, so that what the owner is told and what others see have to agree.
    int32_t presence = 0;
    EXPECT_TRUE(parts->body.GetInt("UserPresStatus", presence));
    EXPECT_EQ(presence, t.presence);
    EXPECT_EQ(PresenceOf("bob", "alice-callid"), t.presence);
    // A room is listed like a call, with its owner as caller. The callee %2d is an escaped hyphen,
    // as a room has no single callee.
    EXPECT_EQ(broker_->Command("conferences"),
              (std::vector<std::string>{"conference name=" + BrokerWord(name) +
                                        " caller=alice callee=%2d accepted=0"}));

    // The owner's hang-up has to bring presence back to 1 and empty the list before the next type
    // is tried.
    Conference("alice", {{"Method", std::string("Hangup")}, {"Conference", name}});
    EXPECT_EQ(Next("alice", "ConferenceDeleted")->Text("Name"), name);
    EXPECT_EQ(PresenceOf("bob", "alice-callid"), 1);
    EXPECT_TRUE(broker_->Command("conferences").empty());
  }
  // A held name is refused; so is a hot conference without one.
  Create("alice", 5, "@c_room");
  // "@c_room" and "room" both lead to the name alice holds. The empty name fails because of type
  // 5: types 4 and 7 were given a made-up name above.
  for (const char* name : {"@c_room", "room", ""}) {
    Conference(
        "bob",
        {{"Method", std::string("CreateConference")}, {"Type", 5}, {"Name", std::string(name)}});
    EXPECT_EQ(Next("bob", "ConferenceCreated")->Int("Result"), 412) << name;
  }
  // A refused create must not be followed by a pushed "Join" or a parts list.
  EXPECT_TRUE(Quiet("bob", 100));
}

// The room takes three, so that alice, bob and carol fill it and dave can meet every refusal.
TEST_F(BrokerGroupTest, JoiningAnnouncesEveryoneAndRefusesAsTheRoomSays) {
  const std::string room = Create("alice", 5, "@c_room", "pw", 3);
  auto answer = Join("bob", "@c_room");
  EXPECT_EQ(answer->envelope.GetKind(), morvelta::kEnvelopeKindReply);
  EXPECT_EQ(answer->envelope.GetDestinationService(), "MULTI_CONFERENCE");
  EXPECT_EQ(answer->keys, (std::vector<std::string>{"Method", "Result", "Conference", "UserName",
                                                    "DisplayName", "ClientCaps"}));
  EXPECT_EQ(answer->Int("Result"), 6);
  EXPECT_EQ(answer->Text("Conference"), room);
  // The answer describes the owner and not the joiner: bob asked, and alice's name and
  // capabilities come back.
  EXPECT_EQ(answer->Text("UserName"), "alice");
  EXPECT_EQ(answer->Text("DisplayName"), "Alice");
  EXPECT_EQ(answer->Bytes("ClientCaps"), CapsOf("alice"));

  // The owner hears of bob, bob of the owner, each with the stream the relay knows it by.
  auto of_bob = Next("alice", "ReceiverConnected");
  EXPECT_EQ(of_bob->envelope.GetDestinationService(), "MULTI_CONFERENCE");
  EXPECT_EQ(of_bob->keys, (std::vector<std::string>{"Method", "Result", "UserName", "Name", "Type",
                                                    "MediaFiltr", "ClientCaps"}));
  // "Result" tells the kinds of "ReceiverConnected" apart: 2 for a member present or arriving, 3
  // for one who left, 4 for a changed filter.
  EXPECT_EQ(of_bob->Int("Result"), 2);
  EXPECT_EQ(of_bob->Text("UserName"), "bob");
  // The announced name is the one a receiver has to open the stream with, so it is compared with
  // what the relay itself reports.
  EXPECT_EQ(of_bob->Text("Name"), StreamOf(room, "bob"));
  EXPECT_EQ(of_bob->Int("Type"), 1);
  EXPECT_EQ(of_bob->Int("MediaFiltr"), kDefaultMediaFilter);
  EXPECT_EQ(of_bob->Bytes("ClientCaps"), CapsOf("bob"));
  auto of_alice = Next("bob", "ReceiverConnected");
  EXPECT_EQ(of_alice->Text("UserName"), "alice");
  EXPECT_EQ(of_alice->Text("Name"), StreamOf(room, "alice"));
  EXPECT_NE(StreamOf(room, "alice"), StreamOf(room, "bob"));
  for (const char* member : {"alice", "bob"}) {
    EXPECT_EQ(Parts(*Next(member, "SendPartsList")),
              (std::map<std::string, int32_t>{{"alice", 2}, {"bob", 1}}));
  }
  // By the conference name as well as by the name given at the create.
  ASSERT_NO_FATAL_FAILURE(JoinAndSettle("carol", {"alice", "bob"}, room));

  struct Refusal {
    const char* what;
    const char* name;
    const char* password;
    int32_t result;
  };
  // The room is already full when the password rows run, so their 405 also shows that the password
  // is checked before the number of members.
  const Refusal refusals[] = {
      {"wrong password", "@c_room", "nope", 405},
      {"no password", "@c_room", "", 405},
      {"full (three of three)", "@c_room", "pw", 407},
      {"unknown", "@c_elsewhere", "pw", 5},
      {"no name", "", "pw", 5},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.what);
    auto refused = Join("dave", r.name, r.password);
    // A refusal gives away neither the room's name nor its owner.
    EXPECT_EQ(refused->keys, (std::vector<std::string>{"Method", "Result"}));
    EXPECT_EQ(refused->Int("Result"), r.result);
  }
  // Nobody heard of the refused ones; a member joining again hears the others once more.
  for (const char* member : {"alice", "bob", "carol"}) EXPECT_TRUE(Quiet(member, 50)) << member;
  // bob is let in although the room is full, since he already counts as one of the three. He gets
  // the announcements but no new parts list, and the others hear nothing.
  EXPECT_EQ(Join("bob", "@c_room")->Int("Result"), 6);
  EXPECT_EQ(Next("bob", "ReceiverConnected")->Text("UserName"), "alice");
  EXPECT_EQ(Next("bob", "ReceiverConnected")->Text("UserName"), "carol");
  EXPECT_TRUE(Quiet("alice", 50));

  // The owner's end: every member hears it, and the name answers 409 for a while.
  Conference("alice", {{"Method", std::string("Hangup")}, {"Conference", room}});
  for (const char* member : {"alice", "bob", "carol"}) {
    EXPECT_EQ(Next(member, "ConferenceDeleted")->Text("Name"), room) << member;
  }
  // 409 sets an ended room apart from one that never existed, which answered 5 above. Both forms
  // of the name are remembered.
  EXPECT_EQ(Join("dave", "@c_room")->Int("Result"), 409);
  EXPECT_EQ(Join("dave", room)->Int("Result"), 409);
  EXPECT_EQ(Groups(), (std::vector<std::string>{}));
}

// Follows one room from three members to four and then down to the owner, reading every link after
// each step.
TEST_F(BrokerGroupTest, FilterChangesLeavesKicksAndBans) {
  const std::string room = Create("alice", 5);
  ASSERT_NO_FATAL_FAILURE(JoinAndSettle("bob", {"alice"}));
  ASSERT_NO_FATAL_FAILURE(JoinAndSettle("carol", {"alice", "bob"}));

  // bob's filter for what he takes from carol comes back to bob alone, as carol's change; the
  // others hear nothing, and a later joiner learns carol's own filter, not bob's.
  Conference("bob", {{"Method", std::string("ConnectReceiver")},
                     {"Name", std::string("carol")},
                     {"UserName", std::string("bob")},
                     {"MediaFiltr", 1}});
  auto changed = Next("bob", "ReceiverConnected");
  EXPECT_EQ(changed->envelope.GetDestinationService(), "MULTI_CONFERENCE");
  EXPECT_EQ(changed->keys,
            (std::vector<std::string>{"Method", "Result", "UserName", "MediaFiltr"}));
  // 4 marks a changed filter. Such a message has no "Name" or "ClientCaps", as the stream stays
  // the same.
  EXPECT_EQ(changed->Int("Result"), 4);
  EXPECT_EQ(changed->Text("UserName"), "carol");
  EXPECT_EQ(changed->Int("MediaFiltr"), 1);
  // Naming no member of the room: nobody hears anything.
  Conference("bob", {{"Method", std::string("ConnectReceiver")},
                     {"Name", std::string("dave")},
                     {"UserName", std::string("bob")},
                     {"MediaFiltr", 1}});
  // dave is not in the room yet. The silence of alice and carol also covers bob's first change,
  // which was not to reach them.
  for (const char* member : {"alice", "bob", "carol"}) EXPECT_TRUE(Quiet(member, 50)) << member;
  // A bare Join and not JoinAndSettle, because the filter in each announcement has to be looked
  // at.
  ASSERT_EQ(Join("dave", "@c_room")->Int("Result"), 6);
  for (const char* member : {"alice", "bob", "carol"}) {
    EXPECT_EQ(Next(member, "ReceiverConnected")->Text("UserName"), "dave");
  }
  for (const char* member : {"alice", "bob", "carol"}) {
    auto present = Next("dave", "ReceiverConnected");
    EXPECT_EQ(present->Text("UserName"), member);
    // For carol this is the point of the step: bob set 1 for what he takes from her, and dave
    // still sees her default.
    EXPECT_EQ(present->Int("MediaFiltr"), kDefaultMediaFilter);
  }
  for (const char* member : {"alice", "bob", "carol", "dave"}) Next(member, "SendPartsList");
  EXPECT_EQ(Groups().size(), 1u);

  // A member's leave, a kick and a ban: the one who goes hears the end, the others Result 3
  // and the new list.
  struct Departure {
    const char* what;
    const char* by;
    std::vector<Entry> request;
    const char* service;
    const char* gone;
  };
  // The rows build on each other and cannot be reordered freely: after them alice, carol and dave
  // remain, then alice and dave, then alice. The kick names its target by call id, the ban by
  // login name and without a conference.
  const Departure departures[] = {
      {"hang-up",
       "bob",
       {{"Method", std::string("Hangup")}, {"Conference", room}},
       "CONFERENCE",
       "bob"},
      {"kick (by call id)",
       "alice",
       {{"Method", std::string("Kick")},
        {"Conference", room},
        {"Name", std::string("carol-callid")}},
       "CONFERENCE",
       "carol"},
      {"ban",
       "alice",
       {{"Method", std::string("Ban")}, {"Name", std::string("dave")}},
       "USER_PRESENCE",
       "dave"},
  };
  std::vector<std::string> members = {"alice", "bob", "carol", "dave"};
  for (const Departure& d : departures) {
    SCOPED_TRACE(d.what);
    Send(c(d.by), d.service, d.request);
    // Only the ban is answered to its sender. The answer precedes the departure on alice's link,
    // so it is read first.
    if (std::string(d.service) == "USER_PRESENCE") Next(d.by, "Ban");
    EXPECT_EQ(Next(d.gone, "ConferenceDeleted")->Text("Name"), room);
    // The one who goes is taken out before the expectations are built, as the new list must no
    // longer name them.
    std::erase(members, d.gone);
    std::map<std::string, int32_t> expected;
    for (const std::string& member : members) expected[member] = member == "alice" ? 2 : 1;
    for (const std::string& member : members) {
      auto left = Next(member, "ReceiverConnected");
      EXPECT_EQ(left->keys, (std::vector<std::string>{"Method", "Result", "UserName"}));
      EXPECT_EQ(left->Int("Result"), 3);
      EXPECT_EQ(left->Text("UserName"), d.gone);
      EXPECT_EQ(Parts(*Next(member, "SendPartsList")), expected);
    }
    // The one who left gets the end of the conference and no "ReceiverConnected" or parts list
    // after it.
    EXPECT_TRUE(Quiet(d.gone, 50));
  }
  // Only the owner kicks; the kicked may come back, the banned may not.
  Conference(
      "bob",
      {{"Method", std::string("Kick")}, {"Conference", room}, {"Name", std::string("alice")}});
  EXPECT_TRUE(Quiet("alice", 100));
  // The password is right, so the 8 comes from the ban.
  EXPECT_EQ(Join("dave", "@c_room")->Int("Result"), 8);
  // Passing only alice as present also checks that bob and dave are no longer announced to a
  // newcomer.
  ASSERT_NO_FATAL_FAILURE(JoinAndSettle("carol", {"alice"}));
}

// Call ids change sides on the way through the broker: a request names the other party by call id,
// and what is delivered carries the sender's.
TEST_F(BrokerGroupTest, TheOwnersInvitationsAndTheRequestsToBeInvited) {
  const std::string room = Create("alice", 5);

  // The owner invites dave: the invitation names the room, how to join it and its owner.
  Conference("alice", {{"Method", std::string("Invite")},
                       {"Conference", room},
                       {"Type", 5},
                       {"CallId", std::string("dave-callid")},
                       {"Name", std::string("@c_room")},
                       {"Password", std::string("pw")}});
  auto invite = Next("dave", "InviteToMulti");
  EXPECT_EQ(invite->envelope.GetDestinationService(), "MULTI_CONFERENCE");
  EXPECT_EQ(invite->keys, (std::vector<std::string>{"Method", "Conference", "UserName", "Name",
                                                    "Password", "DisplayName", "CallId", "EndPoint",
                                                    "Type", "NeedConnectInfo", "ClientCaps"}));
  EXPECT_EQ(invite->Text("Conference"), room);
  EXPECT_EQ(invite->Text("UserName"), "alice");
  EXPECT_EQ(invite->Text("Name"), "@c_room");
  EXPECT_EQ(invite->Text("Password"), "pw");
  EXPECT_EQ(invite->Text("DisplayName"), "Alice");
  // The owner's call id, where the request carried dave's, so the invited user knows whom to
  // answer.
  EXPECT_EQ(invite->Text("CallId"), "alice-callid");
  EXPECT_EQ(invite->Text("EndPoint"), c("alice").endpoint);
  EXPECT_EQ(invite->Int("Type"), 5);
  // Starts as true so that the false checked below can only have come from the body.
  bool need = true;
  EXPECT_TRUE(invite->body.GetBool("NeedConnectInfo", need));
  EXPECT_FALSE(need);
  EXPECT_EQ(invite->Bytes("ClientCaps"), CapsOf("alice"));
  // Joins by the name taken from the invitation, which shows that the invitation is enough to get
  // in.
  ASSERT_NO_FATAL_FAILURE(JoinAndSettle("dave", {"alice"}, invite->Text("Name")));

  // A member cannot invite, and a one-to-one "Invite" (no "Type") to the room is no group one.
  Conference("dave", {{"Method", std::string("Invite")},
                      {"Conference", room},
                      {"Type", 5},
                      {"CallId", std::string("bob-callid")}});
  Conference("alice", {{"Method", std::string("Invite")},
                       {"Conference", room},
                       {"CallId", std::string("bob-callid")}});
  // One check for both requests above, as each of them would have reached bob.
  EXPECT_TRUE(Quiet("bob", 100));

  // bob asks the owner; the owner refuses; bob hears the owner's refusal.
  const auto ask = [&](const std::string& user, const std::string& owner_call_id) {
    // `owner_call_id` says whom to ask. The asker is not named in the body; the owner still
    // receives the asker's call id and display name.
    Conference(user, {{"Method", std::string("ReqInvite")},
                      {"Type", 5},
                      {"CallId", owner_call_id},
                      {"ClientCaps", CapsOf(user)}});
  };
  ask("bob", "alice-callid");
  auto request = Next("alice", "ReqInvite");
  EXPECT_EQ(request->envelope.GetDestinationService(), "MULTI_CONFERENCE");
  EXPECT_EQ(request->keys,
            (std::vector<std::string>{"Method", "CallId", "DisplayName", "ClientCaps"}));
  EXPECT_EQ(request->Text("CallId"), "bob-callid");
  EXPECT_EQ(request->Text("DisplayName"), "Bob");
  EXPECT_EQ(request->Bytes("ClientCaps"), CapsOf("bob"));
  Conference("alice", {{"Method", std::string("Reject")},
                       {"Conference", room},
                       {"Name", std::string("bob-callid")},
                       {"UserName", std::string("alice")}});
  auto rejected = Next("bob", "Reject");
  EXPECT_EQ(rejected->keys, (std::vector<std::string>{"Method", "Conference", "CallId", "Cause"}));
  EXPECT_EQ(rejected->Text("Conference"), room);
  EXPECT_EQ(rejected->Text("CallId"), "alice-callid");
  // 0 is the owner's own refusal; the broker's refusal on behalf of someone without a hot
  // conference carries 5, below.
  EXPECT_EQ(rejected->Int("Cause"), 0);
  // A second refusal finds no request.
  Conference("alice", {{"Method", std::string("Reject")},
                       {"Conference", room},
                       {"Name", std::string("bob-callid")}});
  // The first refusal used up bob's request, so the same message again has nothing to answer.
  EXPECT_TRUE(Quiet("bob", 100));

  // carol asks and the owner invites her: the invitation answers her request.
  ask("carol", "alice-callid");
  EXPECT_EQ(Next("alice", "ReqInvite")->Text("CallId"), "carol-callid");
  Conference("alice", {{"Method", std::string("Invite")},
                       {"Conference", room},
                       {"Type", 5},
                       {"CallId", std::string("carol-callid")},
                       {"Name", std::string("@c_room")},
                       {"Password", std::string("pw")}});
  EXPECT_EQ(Next("carol", "InviteToMulti")->Text("CallId"), "alice-callid");
  ASSERT_NO_FATAL_FAILURE(JoinAndSettle("carol", {"alice", "dave"}));

  // Asking someone who owns no hot conference is refused at once; an ignored user's requests
  // and a member's are dropped.
  ask("bob", "dave-callid");
  // dave is in the room but does not own it, so the broker answers bob itself and dave is not
  // asked.
  auto nobody = Next("bob", "Reject");
  EXPECT_EQ(nobody->Text("CallId"), "dave-callid");
  EXPECT_EQ(nobody->Int("Cause"), 5);
  Conference(
      "alice",
      {{"Method", std::string("Ignore")}, {"Conference", room}, {"Name", std::string("bob")}});
  // Taken once recorded: a later request is handled after it.
  for (int i = 0; i < 500 && broker_->Command("conference-recorded").empty(); ++i) {
    ASSERT_TRUE(Quiet("bob", 10));
  }
  ask("bob", "alice-callid");
  ask("carol", "alice-callid");
  EXPECT_TRUE(Quiet("alice", 100));
  // No further wait is needed: the 100 ms spent on alice's link gave a refusal to bob time to
  // arrive.
  EXPECT_TRUE(Quiet("bob", 0));
}

// A type 3 call between alice and bob that carol enters by its name: for carol it behaves as a
// room, for bob it stays a call.
TEST_F(BrokerGroupTest, AHalfPrivateCallIsJoinedAsAGroupRoom) {
  Conference("alice", {{"Method", std::string("CreateConference")},
                       {"MaxPartisipants", 20},
                       {"Duration", 30},
                       {"Type", 3},
                       {"ClientCaps", CapsOf("alice")}});
  const std::string call = Next("alice", "ConferenceCreated")->Text("Name");
  // The creator's call goes on as a call: it invites, nothing pushes a "Join".
  EXPECT_TRUE(Quiet("alice", 50));
  // Without "Type" this is the one-to-one invitation, the form that did nothing for a room in the
  // test before.
  Conference("alice", {{"Method", std::string("Invite")},
                       {"Conference", call},
                       {"CallId", std::string("bob-callid")},
                       {"DirectConnect", 0}});
  Next("bob", "Invite");
  Conference("bob",
             {{"Method", std::string("Accept")}, {"Conference", call}, {"DirectConnect", 0}});
  // Reads until 200 ms pass with nothing. How many messages the call's setup takes is not the
  // subject here, but alice's link must be empty before JoinAndSettle, which expects the
  // announcement of carol as the next envelope.
  while (c("bob").links.read.ReadEnvelope(200)) {
  }
  while (c("alice").links.read.ReadEnvelope(200)) {
  }
  // Only alice is listed: bob is the callee and no member of the room, so he and carol are not
  // announced to each other. The create set no password, and the default "pw" sent here is
  // accepted.
  ASSERT_NO_FATAL_FAILURE(JoinAndSettle("carol", {"alice"}, call));
  // The creator's hang-up ends the call for its callee and the room for carol, once each.
  Conference("alice", {{"Method", std::string("Hangup")}, {"Conference", call}});
  for (const char* party : {"alice", "bob", "carol"}) {
    // alice belongs to both the call and the room, so she is the one who could be told twice; the
    // Quiet below rules that out.
    EXPECT_EQ(Next(party, "ConferenceDeleted")->Text("Name"), call) << party;
    EXPECT_TRUE(Quiet(party, 50)) << party;
  }
  EXPECT_TRUE(broker_->Command("conferences").empty());
}

// A frame as a client writes it: header, then payload.
std::vector<uint8_t> Frame(size_t size, uint8_t first, uint8_t track = 2) {
  // The payload counts up from `first` and wraps at 251: with first = 7, byte 243 is 250 and byte
  // 244 is 0. A period that is no power of two lets a block lost or repeated at a buffer boundary
  // show up. Size 0 gives a frame of the header alone.
  std::vector<uint8_t> payload(size);
  for (size_t i = 0; i < size; ++i) payload[i] = static_cast<uint8_t>((first + i) % 251);
  morvelta::StreamFrameHeader header;
  EXPECT_TRUE(morvelta::StreamFrameHeader::ForPayload(payload, first, track, header));
  std::vector<uint8_t> bytes(morvelta::kStreamFrameHeaderBytes + payload.size());
  morvelta::ByteWriter writer{std::span<uint8_t>(bytes)};
  EXPECT_TRUE(morvelta::WriteStreamFrameHeader(header, writer));
  std::copy(payload.begin(), payload.end(), bytes.begin() + morvelta::kStreamFrameHeaderBytes);
  return bytes;
}

class BrokerGroupStreamTest : public BrokerGroupTest {
 protected:
  // Keeps the inherited SetUp from starting a broker, because the test needs its own command line.
  // Each test of this class has to call Start before anything else.
  void SetUp() override {}

  // A stream connection whose hello the relay accepted.
  LoopbackClient OpenStream(uint8_t kind, const std::string& conference, const std::string& own,
                            const std::string& other, const std::string& endpoint,
                            bool accepted = true) {
    // A sender gives its own user name as `own`; a receiver gives there the stream name it wants
    // to open, as StreamOf reports it, and the member behind it as `other`.
    morvelta::StreamHello hello;
    hello.kind = kind;
    hello.conference = conference;
    hello.own_user = own;
    hello.other_user = other;
    hello.own_endpoint = endpoint;
    // The list must be a valid one, as the result is dereferenced unchecked. It includes 2, the
    // track Frame uses by default.
    hello.tracks = *morvelta::TrackTable::FromList(std::vector<uint8_t>{255, 1, 2, 5});
    std::vector<uint8_t> bytes;
    EXPECT_TRUE(morvelta::BuildStreamHello(hello, bytes));
    LoopbackClient connection;
    EXPECT_TRUE(connection.Connect(broker_->port()));
    EXPECT_TRUE(connection.Send(bytes));
    // A refused hello gets no reply: the relay closes the connection without sending a byte.
    if (!accepted) {
      EXPECT_TRUE(connection.ClosedWithoutData(kWaitMs)) << own << " at " << endpoint;
      return connection;
    }
    std::vector<uint8_t> reply;
    morvelta::ReadHandshake(
        [&](std::span<uint8_t> into) {
          // Reads exactly as many bytes as the parser asks for, so frames that follow the reply
          // stay in the connection for the test to read. A timeout ends the handshake with false.
          const auto got = connection.Read(into.size(), kWaitMs);
          if (!got) return false;
          std::copy(got->begin(), got->end(), into.begin());
          return true;
        },
        reply);
    EXPECT_FALSE(reply.empty()) << "no reply to " << own;
    return connection;
  }
};

TEST_F(BrokerGroupStreamTest, AMembersStreamFansOutAndAStalledReceiverHoldsNobodyBack) {
  constexpr size_t kLargest = morvelta::kStreamFrameHeaderBytes + morvelta::kMaxStreamPayloadBytes;
  // Room for two of the largest frames per queue, so that a receiver that stops reading overflows
  // within the bounded loop below.
  ASSERT_NO_FATAL_FAILURE(Start({"--stream-queue-bytes", std::to_string(2 * kLargest)}));
  const std::string room = Create("alice", 5);
  ASSERT_NO_FATAL_FAILURE(JoinAndSettle("bob", {"alice"}));
  ASSERT_NO_FATAL_FAILURE(JoinAndSettle("carol", {"alice", "bob"}));
  const std::string bob_stream = StreamOf(room, "bob");
  ASSERT_FALSE(bob_stream.empty());

  // bob sends once (type 4); alice's and carol's receivers each open bob's stream, and a
  // third receiver of it never reads.
  LoopbackClient bob_out =
      OpenStream(morvelta::kStreamHelloFromSender, room, "bob", "alice", c("bob").endpoint);
  LoopbackClient at_alice =
      OpenStream(morvelta::kStreamHelloFromReceiver, room, bob_stream, "bob", c("alice").endpoint);
  LoopbackClient at_carol =
      OpenStream(morvelta::kStreamHelloFromReceiver, room, bob_stream, "bob", c("carol").endpoint);
  // carol's stream has nobody sending: its receiver gets nothing of bob's.
  LoopbackClient carols_stream = OpenStream(morvelta::kStreamHelloFromReceiver, room,
                                            StreamOf(room, "carol"), "carol", c("alice").endpoint);
  const auto streams = broker_->Streams();
  EXPECT_EQ(std::count_if(streams.begin(), streams.end(), [](const auto& s) { return s.group; }),
            3);

  std::vector<uint8_t> sent;
  // The sizes start with a frame that is all header and add up to 10501 payload bytes. The
  // patterns start at 0, 1, 100, 0 and 0, from size % 200.
  for (const size_t size : {0, 1, 300, 1200, 9000}) {
    const std::vector<uint8_t> frame = Frame(size, static_cast<uint8_t>(size % 200));
    sent.insert(sent.end(), frame.begin(), frame.end());
  }
  ASSERT_TRUE(bob_out.Send(sent));
  for (LoopbackClient* receiver : {&at_alice, &at_carol}) {
    const auto got = receiver->Read(sent.size(), kWaitMs);
    ASSERT_TRUE(got.has_value());
    // Comparing the whole run at once checks order and completeness for each receiver as well as
    // the bytes.
    EXPECT_EQ(BrokerHex(*got), BrokerHex(sent));
  }
  EXPECT_TRUE(carols_stream.Quiet(50));

  // Opened only now, so that it takes no part in the exact comparison above. It is never read, and
  // what bob sends piles up for it until its queue overflows.
  LoopbackClient stalled =
      OpenStream(morvelta::kStreamHelloFromReceiver, room, bob_stream, "bob", c("dave").endpoint);
  const std::vector<uint8_t> large = Frame(morvelta::kMaxStreamPayloadBytes, 7);
  // Both live receivers read each frame before the next is sent. That keeps their own queues
  // short, and a receiver held back by the stalled one would fail its read.
  for (int i = 0; i < 400 && broker_->Report().Counter("stream-overflows") == 0; ++i) {
    ASSERT_TRUE(bob_out.Send(large));
    for (LoopbackClient* receiver : {&at_alice, &at_carol}) {
      const auto got = receiver->Read(large.size(), kWaitMs);
      ASSERT_TRUE(got.has_value()) << "frame " << i;
      ASSERT_TRUE(*got == large) << "frame " << i;
    }
  }
  // Exactly one, so the stalled receiver overflowed and neither of the others did. The frame sent
  // next shows that the stream goes on after that.
  EXPECT_EQ(broker_->Report().Counter("stream-overflows"), 1u);
  ASSERT_TRUE(bob_out.Send(large));
  for (LoopbackClient* receiver : {&at_alice, &at_carol}) {
    EXPECT_TRUE(receiver->Read(large.size(), kWaitMs).has_value());
  }

  // A stream fans out to a bounded number of receivers: with alice's and carol's, 62 more
  // are taken and the next one is closed unanswered.
  std::vector<LoopbackClient> more;
  // The 2 stands for alice's and carol's receivers; the stalled one no longer takes a place. With
  // a limit of 64, i runs from 0 to 61, under endpoints "(**):1000" to "(**):1061".
  for (size_t i = 0; i + 2 < kMaxReceiversPerGroupStream; ++i) {
    more.push_back(OpenStream(morvelta::kStreamHelloFromReceiver, room, bob_stream, "bob",
                              "(**):" + std::to_string(1000 + i)));
  }
  OpenStream(morvelta::kStreamHelloFromReceiver, room, bob_stream, "bob", "(**):999", false);
  EXPECT_EQ(broker_->Report().Counter("stream-group-full"), 1u);

  // bob leaves: the receivers of his stream are closed, and nothing of anyone else reaches
  // them in its place.
  Conference("bob", {{"Method", std::string("Hangup")}, {"Conference", room}});
  Next("bob", "ConferenceDeleted");
  // Both have read everything bob sent, so a single byte before the close would have to be someone
  // else's.
  EXPECT_TRUE(at_alice.ClosedWithoutData(kWaitMs));
  EXPECT_TRUE(at_carol.ClosedWithoutData(kWaitMs));
  EXPECT_TRUE(more.back().ClosedWithoutData(kWaitMs));
  // carol is still a member, and bob's leaving must not send anything down her stream.
  EXPECT_TRUE(carols_stream.Quiet(0));
}

}  // namespace
}  // namespace kxbroker::test
