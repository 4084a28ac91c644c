// Group conferences end to end: kxclient processes logged in at kxbroker on loopback, and the
// engine inside this test program as one more participant that stands in for the receivers
// (it opens a participant's stream by the event id and reads what that participant sends
// through the broker's relay). A hot conference created, joined, refused, watched, changed
// and left; the owner's invitations and the requests to be invited; the other join forms; and
// a kick and a ban.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/message/message_container.h"
#include "engine/net/handshake/handshake_constants.h"
#include "engine/net/handshake/handshake_message.h"
#include "engine/net/handshake/transport_hello.h"
#include "engine/net/transport/transport_envelope.h"
#include "morvelta/morvelta.h"
#include "platform/variant/variant.h"
#include "tests/integration/session/in_process_client.h"
#include "tests/integration/session/kxclient_commands.h"
#include "tests/integration/session/kxclient_process.h"
#include "tests/integration/session/logged_in_clients.h"
#include "tests/support/broker/test_broker.h"
#include "tests/support/broker/users_file.h"
#include "tests/support/proxies/free_port.h"
#include "tests/tools/broker/loopback_client.h"

namespace morvelta {
namespace {

using kx::testing::BrokerWord;
using kx::testing::EnginePost;
using kx::testing::Json;
using kx::testing::WordOf;

constexpr uint32_t kIdle = KXS_ONLINE | KXS_LOGGEDIN;
constexpr uint32_t kOnline = KXS_ONLINE | KXE_LOGIN_STATE;
constexpr uint32_t kLoggedIn = kIdle | KXE_LOGIN_STATE;
constexpr uint32_t kCreated = kIdle;  // the bare word after "ConferenceCreated"
constexpr uint32_t kCallState = kIdle | KXE_CALL_STATE;
constexpr uint32_t kInConference = kIdle | KXS_CONFERENCE | KXS_PEERINFO;
constexpr uint32_t kJoinedAsOwner = kInConference | KXE_JOINED_AS_OWNER;   // 0x003510A0
constexpr uint32_t kJoined = kInConference | KXE_CALL_STATE;               // 0x00351080
constexpr uint32_t kGroupInvite = kIdle | KXS_INVITED | KXE_GROUP_INVITE;  // 0x000D1090
constexpr uint32_t kParticipantsList = KXE_LIST_READY(KXL_PARTICIPANTS);   // 0x1670

// How long the relay is polled for the streams a client opened.
constexpr int kStreamsMs = 10000;
// How long a participant's stream is read for the frames its sender sends.
constexpr int kFramesMs = 15000;
constexpr int kFramesWanted = 5;
// How long a client is watched for a post that must not come: any would have been sent with
// the answer that did come, which is awaited first.
constexpr int kQuietMs = 300;
// A participant's announced filter until it sets one: the test broker's default, audio (0x100)
// and video (0x200).
constexpr uint32_t kDefaultFilter = 0x300;

constexpr char kRoomName[] = "@c_room";
constexpr char kPassword[] = "pw";
constexpr char kRoom[] = "room@TEST:1";

const std::vector<kx::testing::TestUser> kUsers =
    kx::testing::CallableTestUsers({{"alice", "Alice"},
                                    {"bob", "Bob"},
                                    {"carol", "Carol"},
                                    {"dave", "Dave"},
                                    {"fill1", "Fill 1"},
                                    {"fill2", "Fill 2"},
                                    {"fill3", "Fill 3"}},
                                   1009);

std::string CallLine(int kind, const std::string& name, const std::string& password = "") {
  return "KXProcess 2 Protocol\\Call [" + std::to_string(kind) + ", " + kx::testing::Quoted(name) +
         ", " + kx::testing::Quoted(password) + "]";
}

bool IsMedia(const Json& line, int kind) {
  return line.contains("post") && line["post"] == WM_KX_MEDIA && line["kind"] == kind;
}

bool IsEngineWord(const EnginePost& post, uint32_t code) {
  return post.message == WM_KX_EVENT && (static_cast<uint32_t>(post.wparam) & 0xFFFF) == code;
}

// A member of a room that is no program: two links opened by hand, logged in by the broker
// when it asks, and a "Join" sent. It fills a room and reads nothing.
class RawMember {
 public:
  void Join(kx::testing::TestBroker& broker, const std::string& endpoint, const std::string& user,
            const std::string& room, const std::string& password) {
    for (auto [link, direction] :
         {std::pair{&write_, kLinkSenderWrites}, std::pair{&read_, kLinkSenderReads}}) {
      TransportHello hello{direction, endpoint, "0123456789ABCDEF0123456789ABCDEF", broker.name()};
      std::vector<uint8_t> body;
      std::vector<uint8_t> bytes;
      ASSERT_TRUE(BuildTransportHelloBody(hello, body));
      ASSERT_TRUE(BuildHandshake(kTransportHandshakeName, kTransportHandshakeVersion, body, bytes));
      ASSERT_TRUE(link->Connect(broker.port()));
      ASSERT_TRUE(link->Send(bytes));
      ASSERT_TRUE(link->Read(kHandshakeHeaderBytes + kTransportReplyBodyBytes, kWaitMs));
    }
    ASSERT_TRUE(broker.WaitLinks(endpoint, kWaitMs));
    ASSERT_TRUE(broker.Do("login-arm " + BrokerWord(endpoint) + " " + BrokerWord(user)));
    MessageContainer check;
    check.AddString("Method", "CheckUserLoginStatus");
    ASSERT_NO_FATAL_FAILURE(Send(endpoint, broker.name(), "LOGIN", "LOGIN", check));
    ASSERT_TRUE(read_.ReadEnvelope(kWaitMs).has_value());
    ASSERT_TRUE(broker.Do("login-disarm " + BrokerWord(endpoint)));
    MessageContainer join;
    join.AddString("Method", "Join");
    join.AddInt("Type", 5);
    join.AddString("Password", password.c_str());
    join.AddString("Name", room.c_str());
    join.AddString("UserName", user.c_str());
    ASSERT_NO_FATAL_FAILURE(Send(endpoint, broker.name(), "CONFERENCE", "MULTI_CONFERENCE", join));
  }

 private:
  static constexpr int kWaitMs = 10000;

  void Send(const std::string& from, const std::string& broker, const char* service,
            const char* reply_service, const MessageContainer& container) {
    std::vector<uint8_t> body;
    ASSERT_TRUE(container.Serialize(body));
    EnvelopeAddress address{from, reply_service, "15", broker, service};
    TransportEnvelope envelope;
    ASSERT_TRUE(envelope.Build(true, next_id_++, address, 20000, body));
    ASSERT_TRUE(write_.Send(envelope.TakeBuffer()));
  }

  kxbroker::test::LoopbackClient write_;
  kxbroker::test::LoopbackClient read_;
  uint32_t next_id_ = 1;
};

class GroupE2eTest : public kx::testing::LoggedInClients {
 protected:
  GroupE2eTest() : LoggedInClients("kx-group-e2e") {}

  void SetUp() override { ASSERT_NO_FATAL_FAILURE(StartBroker(kUsers)); }

  void TearDown() override {
    // The engine in this process leaves the broker before the broker stops.
    dave_.reset();
    LoggedInClients::TearDown();
  }

  void StartUsers(const std::vector<std::string>& users) {
    for (const std::string& user : users) ASSERT_NO_FATAL_FAILURE(StartLoggedIn(user));
  }

  // The engine of this process logged in as "dave".
  void StartDave() {
    dave_ = std::make_unique<kx::testing::InProcessClient>(dir_ + "/dave",
                                                           kx::testing::PickFreeLoopbackPort());
    ASSERT_TRUE(dave_->Start(kBrokerName, broker_->port()));
    ASSERT_TRUE(dave_->WaitWord(kOnline, kArriveMs)) << dave_->Log();
    ASSERT_EQ(dave_->session().LoginToServer("dave", "password", 0), 0);
    ASSERT_TRUE(dave_->WaitWord(kLoggedIn, kArriveMs)) << dave_->Log();
  }

  // dave places a "Call" as the program does.
  int DaveCalls(int kind, const std::string& name, const std::string& password) {
    kx::Variant call = kx::Variant::Array(
        {kx::Variant::I4(kind), kx::Variant::Bstr(name), kx::Variant::Bstr(password)});
    return dave_->Process(kOpExecute, "Protocol\\Call", &call);
  }

  void Call(const std::string& user, int kind, const std::string& name,
            const std::string& password = "") {
    EXPECT_EQ(Run(user, CallLine(kind, name, password))["result"], 0);
  }

  // alice creates the hot conference and enters it as its owner.
  void CreateHotRoom() {
    Call("alice", 11, kRoomName, kPassword);
    ASSERT_TRUE(WaitWord("alice", kCreated));
    ASSERT_TRUE(WaitWord("alice", kJoinedAsOwner));
    ASSERT_TRUE(WaitMedia("alice", KXM_MEDIA_CONNECTED));
  }

  // The next word `word` of `user`, whether or not the other party's identity is still news
  // (KXS_PEERINFO stays until the program reads the other name).
  bool WaitState(const std::string& user, uint32_t word) {
    const auto line = p(user).WaitFor(
        [word](const Json& seen) {
          return seen.contains("post") && seen["post"] == WM_KX_EVENT &&
                 (WordOf(seen) & ~static_cast<uint32_t>(KXS_PEERINFO)) ==
                     (word & ~static_cast<uint32_t>(KXS_PEERINFO));
        },
        kArriveMs);
    EXPECT_TRUE(line.has_value()) << user << " " << std::hex << word << "\n" << p(user).Log();
    return line.has_value();
  }

  bool WaitMedia(const std::string& user, int kind, int ms = kArriveMs) {
    const bool came =
        p(user).WaitFor([kind](const Json& seen) { return IsMedia(seen, kind); }, ms).has_value();
    EXPECT_TRUE(came) << user << " media " << kind << "\n" << p(user).Log();
    return came;
  }

  // The next post of `user` with event code `code`; its lParam, or -1.
  int64_t WaitCode(const std::string& user, uint32_t code) {
    const auto line = p(user).WaitFor(
        [code](const Json& seen) { return kx::testing::IsEventCode(seen, code); }, kArriveMs);
    EXPECT_TRUE(line.has_value()) << user << " code " << std::hex << code << "\n" << p(user).Log();
    return line ? (*line)["lParam"].get<int64_t>() : -1;
  }

  // `user` hears of a participant that came (an event id), then gets the participants list.
  int64_t SeesJoined(const std::string& user) {
    const int64_t id = WaitCode(user, KXE_PARTICIPANT_JOINED);
    EXPECT_GT(id, 0) << user;
    WaitCode(user, kParticipantsList);
    return id;
  }

  // dave's event about `participant` among his next posts of `code`.
  int32_t DaveEventOf(const std::string& participant, uint32_t code) {
    for (;;) {
      const auto post = dave_->WaitFor(
          [code](const EnginePost& seen) { return IsEngineWord(seen, code); }, kArriveMs);
      EXPECT_TRUE(post.has_value()) << participant << "\n" << dave_->Log();
      if (!post) return -1;
      std::string name;
      dave_->session().PeekReceiverState(static_cast<int32_t>(post->lparam), &name);
      if (name == participant) return static_cast<int32_t>(post->lparam);
    }
  }

  // The relay's connections of `user` in `conference` once there are `count` of them.
  std::vector<kx::testing::BrokerStreamSeen> StreamsOf(const std::string& user,
                                                       const std::string& conference,
                                                       size_t count) {
    std::vector<kx::testing::BrokerStreamSeen> found;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStreamsMs);
    for (;;) {
      found.clear();
      for (const auto& stream : broker_->Streams()) {
        if (stream.own_user == user && stream.conference == conference) found.push_back(stream);
      }
      if (found.size() >= count || std::chrono::steady_clock::now() > deadline) return found;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }

  // The conference the broker holds for `owner`, or "".
  std::string ConferenceOf(const std::string& owner) {
    for (const std::string& line : broker_->Command("conferences")) {
      if (line.find(" caller=" + owner + " ") != std::string::npos) {
        const size_t start = line.find("name=") + 5;
        return line.substr(start, line.find(' ', start) - start);
      }
    }
    return "";
  }

  // The members of the broker's room `conference`, as its "groups" line lists them.
  std::string MembersOf(const std::string& conference) {
    for (const std::string& line : broker_->Command("groups")) {
      if (line.find("name=" + BrokerWord(conference) + " ") == std::string::npos) continue;
      const size_t start = line.find("members=") + 8;
      return line.substr(start, line.find(' ', start) - start);
    }
    return "";
  }

  void HangUp(const std::string& user) {
    EXPECT_EQ(Run(user, "KXHangupProtocolConnect 0")["result"], 0);
  }

  std::unique_ptr<kx::testing::InProcessClient> dave_;
};

// The whole life of a hot conference, with this process's engine as a participant that opens
// another participant's stream and reads it.
TEST_F(GroupE2eTest, AHotConferenceIsJoinedWatchedAndLeft) {
  ASSERT_NO_FATAL_FAILURE(StartUsers({"alice", "bob", "carol"}));
  ASSERT_NO_FATAL_FAILURE(StartDave());
  ASSERT_NO_FATAL_FAILURE(CreateHotRoom());
  // The owner sends once, and receives nothing before it opens a participant's stream.
  const auto owner_streams = StreamsOf("alice", kRoom, 1);
  ASSERT_EQ(owner_streams.size(), 1u);
  EXPECT_EQ(owner_streams[0].kind, 0);

  ASSERT_EQ(DaveCalls(3, kRoomName, kPassword), kNodeDone);
  ASSERT_TRUE(dave_->WaitWord(kJoined, kArriveMs)) << dave_->Log();
  const int32_t alice_at_dave = DaveEventOf("alice", KXE_PARTICIPANT_JOINED);
  EXPECT_GT(alice_at_dave, 0);
  EXPECT_GT(SeesJoined("alice"), 0);

  Call("bob", 3, kRoomName, kPassword);
  ASSERT_TRUE(WaitWord("bob", kJoined));
  ASSERT_TRUE(WaitMedia("bob", KXM_MEDIA_CONNECTED));
  const auto bob_streams = StreamsOf("bob", kRoom, 1);
  ASSERT_EQ(bob_streams.size(), 1u);
  EXPECT_EQ(bob_streams[0].kind, 0);
  // The others hear of bob with ids of their own, then get the participants list.
  const int64_t bob_at_alice = SeesJoined("alice");
  const int32_t bob_at_dave = DaveEventOf("bob", KXE_PARTICIPANT_JOINED);
  EXPECT_GT(bob_at_dave, alice_at_dave);
  ASSERT_TRUE(dave_->WaitCode(kParticipantsList, kArriveMs)) << dave_->Log();
  // bob heard of those already in.
  SeesJoined("bob");
  // The program looks at alice's event without using it up.
  for (int look = 0; look < 2; ++look) {
    const Json seen = Run("alice", "KXGetReceiverState " + std::to_string(bob_at_alice) + " *");
    EXPECT_EQ(seen["result"], kDefaultFilter);
    EXPECT_EQ(seen["out"]["name"], "bob");
  }

  // A wrong password keeps carol out.
  Call("carol", 3, kRoomName, "wrong");
  ASSERT_TRUE(WaitState("carol", kIdle | KXE_BREAK_BAD_PASSWORD));
  EXPECT_EQ(MembersOf(kRoom), "alice,dave,bob");

  // dave opens bob's stream: the filter and name come with it, the event is then taken.
  std::string name;
  std::unique_ptr<ReceiveChannel> channel;
  uint32_t filter = 0;
  ASSERT_EQ(dave_->session().GetReceiverState(bob_at_dave, &name, &channel, &filter), 1);
  ASSERT_NE(channel, nullptr);
  EXPECT_EQ(name, "bob");
  EXPECT_EQ(filter, kDefaultFilter);
  uint32_t active = 0;
  EXPECT_TRUE(dave_->session().GetParticipantStatus("bob", &active));
  EXPECT_EQ(active, kDefaultFilter);
  std::unique_ptr<ReceiveChannel> again;
  EXPECT_EQ(dave_->session().GetReceiverState(bob_at_dave, &name, &again, &filter), 0);
  EXPECT_EQ(again, nullptr);
  // The relay serves dave's stream of bob as a group receiver.
  bool group_receiver = false;
  for (const auto& stream : broker_->Streams()) {
    group_receiver |= stream.group && stream.kind == 1 && stream.other_user == "bob";
  }
  EXPECT_TRUE(group_receiver);

  // bob sends pictures of the synthetic camera; dave reads bob's frames through the broker.
  EXPECT_EQ(Run("bob", "KXStartSender 320 240 8000")["result"], 0);
  EXPECT_EQ(Run("bob", "KXProcess 0 Sender\\EnabledDevices [0, 1]")["result"], 0);
  EXPECT_EQ(Run("bob", "KXProcess 2 Sender\\AddVideoCapture [\"cam\", 0]")["result"], 0);
  EXPECT_EQ(Run("bob", "KXProcess 0 Sender\\cam\\VideoCapture\\CameraFPS 30")["result"], 0);
  EXPECT_EQ(
      Run("bob", "KXProcess 2 Sender\\cam\\VideoCapture\\Connect \"Test Camera\"")["out"]["value"],
      0);
  EXPECT_EQ(Run("bob", "KXConnectSender @host 1")["result"], 0);
  int frames = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kFramesMs);
  std::vector<uint8_t> buffer(64 * 1024);
  while (frames < kFramesWanted && std::chrono::steady_clock::now() < deadline) {
    uint8_t track = 0;
    uint32_t budget_ms = 500;
    const int got =
        channel->Receive(buffer.data(), static_cast<int>(buffer.size()), &track, &budget_ms);
    ASSERT_NE(got, -1) << "bob's stream ended";
    if (got > 0) ++frames;
  }
  EXPECT_EQ(frames, kFramesWanted) << p("bob").Log();

  // dave asks for bob's media with a filter: it comes back to dave alone as bob's change.
  EXPECT_EQ(dave_->session().ConnectReceiver("bob", 1), 0);
  const int32_t bob_changed_at_dave = DaveEventOf("bob", KXE_PARTICIPANT_CHANGED);
  ASSERT_GT(bob_changed_at_dave, bob_at_dave);
  std::string changed_name;
  EXPECT_EQ(dave_->session().PeekReceiverState(bob_changed_at_dave, &changed_name), 1u);
  for (const char* other : {"alice", "bob"}) {
    EXPECT_FALSE(p(other)
                     .WaitFor(
                         [](const Json& seen) {
                           return kx::testing::IsEventCode(seen, KXE_PARTICIPANT_CHANGED);
                         },
                         kQuietMs)
                     .has_value())
        << other;
  }

  // bob leaves: the others hear it, and dave's receivers learn it from the event.
  HangUp("bob");
  ASSERT_TRUE(WaitState("bob", kCallState));
  const int64_t left_at_alice = WaitCode("alice", KXE_PARTICIPANT_LEFT);
  EXPECT_GT(left_at_alice, bob_at_alice);
  // A look at a departure: no filter, the name.
  const Json gone = Run("alice", "KXGetReceiverState " + std::to_string(left_at_alice) + " *");
  EXPECT_EQ(gone["result"], 0);
  EXPECT_EQ(gone["out"]["name"], "bob");
  const int32_t bob_left = DaveEventOf("bob", KXE_PARTICIPANT_LEFT);
  ASSERT_GT(bob_left, bob_at_dave);
  std::unique_ptr<ReceiveChannel> none;
  EXPECT_EQ(dave_->session().GetReceiverState(bob_left, &name, &none, &filter), 3);
  EXPECT_EQ(name, "bob");
  EXPECT_FALSE(dave_->session().GetParticipantStatus("bob", &active));
  EXPECT_EQ(MembersOf(kRoom), "alice,dave");

  // The owner leaves: the conference ends for everyone in it.
  HangUp("alice");
  ASSERT_TRUE(WaitState("alice", kCallState));
  ASSERT_TRUE(dave_->WaitFor(
      [](const EnginePost& post) {
        return IsEngineWord(post, KXE_CALL_STATE) && (post.wparam & KXS_CONFERENCE) == 0;
      },
      kArriveMs))
      << dave_->Log();
  EXPECT_EQ(dave_->session().status_word() & KXS_CONFERENCE, 0u);
  EXPECT_EQ(MembersOf(kRoom), "");
  channel.reset();
}

// Joins the broker refuses come back with their causes: a wrong password, no such room, a
// full room and an ended one.
TEST_F(GroupE2eTest, JoinsTheRoomRefuses) {
  ASSERT_NO_FATAL_FAILURE(StartUsers({"alice", "bob"}));
  ASSERT_NO_FATAL_FAILURE(CreateHotRoom());
  std::vector<std::unique_ptr<RawMember>> fillers;
  struct Case {
    const char* what;
    const char* name;
    const char* password;
    uint32_t code;
    // What happens before bob tries.
    std::function<void()> before;
  };
  const Case cases[] = {
      {"wrong password", kRoomName, "wrong", KXE_BREAK_BAD_PASSWORD, [] {}},
      {"no such room", "@c_nowhere", kPassword, KXE_BREAK_NOT_FOUND, [] {}},
      {"full", kRoomName, kPassword, KXE_BREAK_FULL,
       [&] {
         // The hot room takes six: alice and five more, each in before the next asks (their
         // links are their own, so the broker could take two joins sent at once either way).
         int port = 41;
         std::string members = "alice";
         for (const char* user : {"fill1", "fill2", "fill3", "carol", "dave"}) {
           fillers.push_back(std::make_unique<RawMember>());
           ASSERT_NO_FATAL_FAILURE(fillers.back()->Join(*broker_, "(**):" + std::to_string(port++),
                                                        user, kRoomName, kPassword));
           members += std::string(",") + user;
           const auto deadline =
               std::chrono::steady_clock::now() + std::chrono::milliseconds(kArriveMs);
           while (MembersOf(kRoom) != members && std::chrono::steady_clock::now() < deadline) {
             std::this_thread::sleep_for(std::chrono::milliseconds(20));
           }
           ASSERT_EQ(MembersOf(kRoom), members);
         }
       }},
      {"ended", kRoomName, kPassword, KXE_BREAK_ENDED,
       [&] {
         HangUp("alice");
         ASSERT_TRUE(WaitState("alice", kCallState));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_NO_FATAL_FAILURE(c.before());
    Call("bob", 3, c.name, c.password);
    ASSERT_TRUE(WaitState("bob", kIdle | c.code));
    EXPECT_EQ(MembersOf(kRoom).find("bob"), std::string::npos);
  }
}

// The owner invites a user, a user asks the owner for an invitation and is let in without a
// question, and requests that the broker or the owner refuse end with their causes.
TEST_F(GroupE2eTest, InvitationsAndRequestsToJoin) {
  ASSERT_NO_FATAL_FAILURE(StartUsers({"alice", "bob", "carol"}));
  // Asked before alice holds a conference, the broker refuses at once; bob is free again.
  Call("bob", 12, "alice-callid");
  ASSERT_TRUE(WaitState("bob", kIdle | KXE_BREAK_NOT_FOUND));
  ASSERT_NO_FATAL_FAILURE(CreateHotRoom());

  EXPECT_EQ(Run("alice", "KXProcess 2 Protocol\\Invite \"bob-callid\"")["result"], 0);
  ASSERT_TRUE(WaitWord("bob", kGroupInvite));
  EXPECT_EQ(Run("bob", "KXAcceptProtocolConnect")["result"], 0);
  ASSERT_TRUE(WaitWord("bob", kJoined));
  ASSERT_TRUE(WaitMedia("bob", KXM_MEDIA_CONNECTED));
  SeesJoined("alice");

  // carol asks; alice sees the request and invites her; carol is in at once.
  Call("carol", 12, "alice-callid");
  ASSERT_TRUE(WaitState("alice", kInConference | KXS_JOINREQUEST | KXE_CALL_STATE));
  EXPECT_EQ(Run("alice", "KXProcess 2 Protocol\\Invite \"carol-callid\"")["result"], 0);
  ASSERT_TRUE(WaitWord("carol", kJoined));
  EXPECT_EQ(MembersOf(kRoom), "alice,bob,carol");
  for (const Json& line : p("carol").Lines()) {
    EXPECT_FALSE(kx::testing::IsEventCode(line, KXE_GROUP_INVITE)) << line;
  }
  SeesJoined("alice");
  SeesJoined("bob");

  // bob leaves and asks again; alice refuses.
  HangUp("bob");
  ASSERT_TRUE(WaitState("bob", kCallState));
  WaitCode("alice", KXE_PARTICIPANT_LEFT);
  Call("bob", 12, "alice-callid");
  ASSERT_TRUE(WaitState("alice", kInConference | KXS_JOINREQUEST | KXE_CALL_STATE));
  EXPECT_EQ(Run("alice", "KXRejectProtocolConnect")["result"], 0);
  ASSERT_TRUE(WaitState("bob", kIdle | KXE_BREAK_REJECTED));
  EXPECT_EQ(MembersOf(kRoom), "alice,carol");
}

// The owner kicks a participant: the kicked one's conference ends, the others hear it left.
// A ban ends it as well, and keeps the user out.
TEST_F(GroupE2eTest, AKickedOrBannedParticipantLeaves) {
  ASSERT_NO_FATAL_FAILURE(StartUsers({"alice", "bob", "carol"}));
  ASSERT_NO_FATAL_FAILURE(CreateHotRoom());
  for (const char* user : {"bob", "carol"}) {
    Call(user, 3, kRoomName, kPassword);
    ASSERT_TRUE(WaitWord(user, kJoined));
  }
  EXPECT_EQ(MembersOf(kRoom), "alice,bob,carol");
  EXPECT_EQ(Run("alice", "KXBanUser \"bob\" 0")["result"], 0);
  ASSERT_TRUE(WaitState("bob", kCallState));
  EXPECT_GT(WaitCode("alice", KXE_PARTICIPANT_LEFT), 0);
  EXPECT_GT(WaitCode("carol", KXE_PARTICIPANT_LEFT), 0);
  EXPECT_EQ(MembersOf(kRoom), "alice,carol");

  // A kicked user may come back; a banned one leaves and may not.
  Call("bob", 3, kRoomName, kPassword);
  ASSERT_TRUE(WaitWord("bob", kJoined));
  EXPECT_EQ(Run("alice", "KXBanUser \"carol\" 1")["result"], 0);
  ASSERT_TRUE(WaitState("carol", kCallState));
  EXPECT_GT(WaitCode("bob", KXE_PARTICIPANT_LEFT), 0);
  EXPECT_EQ(MembersOf(kRoom), "alice,bob");
  Call("carol", 3, kRoomName, kPassword);
  ASSERT_TRUE(WaitState("carol", kIdle | KXE_BREAK_ACCESS_DENIED));
}

// The conferences joined as a user who sends and receives through the broker.
TEST_F(GroupE2eTest, PublicFreeVipAndHalfPrivateJoinsSendAndReceive) {
  ASSERT_NO_FATAL_FAILURE(StartUsers({"alice", "bob", "carol"}));
  struct Case {
    const char* what;
    int create_kind;
    const char* create_name;
    int join_kind;
    // The creator enters through the broker's pushed "Join" (not a half-private call).
    bool owner_joins;
  };
  const Case cases[] = {
      {"public", 1, "x", 2, true},
      {"free", 5, "x", 8, true},
      {"vip", 6, "x", 9, true},
      {"half-private", 7, "carol-callid", 10, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Call("alice", c.create_kind, c.create_name);
    ASSERT_TRUE(WaitState("alice", kCreated));
    if (c.owner_joins) {
      ASSERT_TRUE(WaitWord("alice", kJoinedAsOwner));
    }
    const std::string conference = ConferenceOf("alice");
    ASSERT_FALSE(conference.empty());

    Call("bob", c.join_kind, conference);
    ASSERT_TRUE(WaitWord("bob", kJoined));
    ASSERT_TRUE(WaitMedia("bob", KXM_MEDIA_CONNECTED));
    std::multiset<int> kinds;
    for (const auto& stream : StreamsOf("bob", conference, 2)) kinds.insert(stream.kind);
    EXPECT_EQ(kinds, (std::multiset<int>{0, 1}));

    HangUp("bob");
    ASSERT_TRUE(WaitState("bob", kCallState));
    HangUp("alice");
    ASSERT_TRUE(WaitState("alice", kCallState));
    if (!c.owner_joins) {
      ASSERT_TRUE(WaitState("carol", kCallState));
    }
    EXPECT_EQ(ConferenceOf("alice"), "");
  }
}

}  // namespace
}  // namespace morvelta
