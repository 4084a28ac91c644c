// Calls through the session thread: the "Call" command and its refusals, the answer to an
// invitation, the streams handed over, kick, ignore and ban, a media connect that keeps the
// thread waiting while the program asks for the other party's names and hangs up, and the
// ping of a peer's addresses that never keeps it waiting.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/config/config_key.h"
#include "engine/core/endpoint/endpoint_list.h"
#include "engine/core/servers/server_list.h"
#include "engine/session/direct_connect_messages.h"
#include "engine/session/presence_constants.h"
#include "engine/session/session_constants.h"
#include "engine/session/session_results.h"
#include "platform/sys/event.h"
#include "platform/variant/variant.h"
#include "tests/engine/session/fake_channel_factory.h"
#include "tests/engine/session/session_fixture.h"

namespace morvelta::testing {
namespace {

using Side = FakeChannelFactory::Side;
using Reaction = FakeChannelFactory::Reaction;
// Upper bound for one wait. A condition that holds ends its wait at the next 1-ms poll, so the 20
// s are spent only when a test is about to fail.
constexpr auto kBound = std::chrono::seconds(20);
constexpr char kConference[] = "c17@TEST:1";

// Polls on the test's own thread, while the session changes the state from its thread, so the
// condition must read only data that is safe to share. The condition is tested before the
// deadline: one that already holds returns true without a sleep.
bool WaitUntil(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + kBound;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Drives a real session thread from the test's thread, which plays both the program, by calling
// the session directly, and the broker, by posting messages to the session's queue. Each test
// begins logged in as alice with no call.
class CallThreadsTest : public SessionTest {
 protected:
  void SetUp() override {
    SessionTest::SetUp();
    SetServer(kServerId, "127.0.0.1", "5050");
    root_ = std::make_unique<EngineNode>("Client", nullptr, nullptr, true);
    session_ = std::make_unique<BrokerSession>(root_.get(), transport_, clock_, random_);
    session_->SetChannelFactory(channels_);
    ASSERT_EQ(session_->Start(host_.window(), ""), 0);
    ASSERT_EQ(session_->SetCurrentServer(kServerId), 0);
    // Post addresses its envelopes to this name, so it has to be read before the first message
    // goes out.
    own_name_ = transport_.OwnName();
    // Plays the broker's answer to the login. The message is handled on the session thread, so the
    // wait below keeps a test body from running before the logged-in bit is set.
    Post(kMsgLogin, kServiceLogin,
         Body({{kKeyMethod, std::string(kMethodUserLoggedin)},
               {kKeyResult, 0},
               {kKeyUserName, std::string("alice")},
               {kKeyAutoLogin, true}}));
    ASSERT_TRUE(WaitUntil([&] { return (session_->status_word() & KXS_LOGGEDIN) != 0; }));
  }
  void TearDown() override {
    // The session stops first: its channels came from this test's factory.
    session_.reset();
    SessionTest::TearDown();
  }

  // Only queues the message: it returns before the session has handled it. A test that depends on
  // the effect must wait for a visible sign of it, such as a status bit or a host post. The
  // assertion inside leaves this helper alone, not the calling test.
  void Post(uint32_t number, const std::string& service, const std::vector<uint8_t>& body,
            const std::string& source = "TEST:1") {
    kx::Message message =
        MakeEnvelopeMessage(number, kEnvelopeKindRequest, source, own_name_, service, body);
    ASSERT_TRUE(kx::PostThreadMessage(session_->thread_id(), message));
  }
  // Returns once the invitation is pending. Without that wait an AcceptCall right behind it could
  // find no invitation and give KXE_BUSY, as it does at the start of
  // AcceptedCallHandsOverItsStreams.
  void Invite(const std::string& conference, const std::string& inviter) {
    Post(kMsgConference, kServiceConference,
         Body({{kKeyMethod, std::string(kMethodInvite)},
               {kKeyConference, conference},
               {kKeyName, inviter},
               {kKeyDirectConnect, 0}}));
    ASSERT_TRUE(WaitUntil([&] { return (session_->status_word() & KXS_INVITEPENDING) != 0; }));
  }
  // Does not wait, since what follows differs by test: some look for the media post, others for
  // the two channel starts.
  void BrokerAccepts() {
    Post(kMsgConference, kServiceConference,
         Body({{kKeyMethod, std::string(kMethodAccept)},
               {kKeyConference, std::string(kConference)},
               {kKeyDirectConnect, 0}}));
  }
  // Keeps the wparam of each media post in order of arrival. Comparing the result with a
  // one-element vector therefore checks the outcome and also that it was reported exactly once.
  std::vector<uintptr_t> Media() const {
    std::vector<uintptr_t> kinds;
    for (const auto& post : host_.Posts()) {
      if (post.msg == WM_KX_MEDIA) kinds.push_back(post.wparam);
    }
    return kinds;
  }
  int Call(int op, kx::Variant value) { return session_->OnCommand(op, kCommandCall, &value); }

  // Members of this class are destroyed before those of the base, where the session is held. That
  // is why TearDown resets the session explicitly instead of leaving it to the destructors.
  FakeChannelFactory channels_;
  std::string own_name_;
};

TEST_F(CallThreadsTest, CallCommand) {
  struct Case {
    const char* name;
    int op;
    kx::Variant value;
    int result;
  };
  // Each value is an array of a kind and a name. Kinds 4 and 13 are refused even with a name, kind
  // 2 because its name is empty. The last row changes the operation and expects a different code,
  // kNodeUnknownCommand.
  const Case refused[] = {
      {"not an array", kOpExecute, kx::Variant::Bstr("bob-callid"), kNodeBadArgument},
      {"one element", kOpExecute, kx::Variant::Array({kx::Variant::I4(0)}), kNodeBadArgument},
      {"intercom", kOpExecute,
       kx::Variant::Array({kx::Variant::I4(4), kx::Variant::Bstr("bob-callid")}), kNodeBadArgument},
      {"kind 13", kOpExecute,
       kx::Variant::Array({kx::Variant::I4(13), kx::Variant::Bstr("bob-callid")}),
       kNodeBadArgument},
      {"join without a name", kOpExecute,
       kx::Variant::Array({kx::Variant::I4(2), kx::Variant::Bstr("")}), kNodeBadArgument},
      {"set", kOpSet, kx::Variant::Array({kx::Variant::I4(0), kx::Variant::Bstr("bob-callid")}),
       kNodeUnknownCommand},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Call(c.op, c.value), c.result);
  }
  // The result code alone would not show that a refused call stayed off the wire.
  EXPECT_TRUE(transport_.SentWithMethod(kMethodCreateConference).empty());

  const kx::Variant call = kx::Variant::Array(
      {kx::Variant::I4(0), kx::Variant::Bstr("bob-callid"), kx::Variant::Bstr("")});
  EXPECT_EQ(Call(kOpExecute, call), kNodeDone);
  // Read without a wait, so the request must have been sent by the time Call returns.
  EXPECT_EQ(transport_.SentWithMethod(kMethodCreateConference).size(), 1u);
  // Slot 0 is busy now.
  EXPECT_EQ(Call(kOpExecute, call), kNodeBadArgument);
  EXPECT_EQ(transport_.SentWithMethod(kMethodCreateConference).size(), 1u);
}

// Kind 7 is not among those the table above refuses. Here a pending invitation is in the way, and
// no conference may be requested beside it.
TEST_F(CallThreadsTest, CallRefusedWhileAnInvitationIsProbed) {
  Invite(kConference, "bob");
  const kx::Variant call =
      kx::Variant::Array({kx::Variant::I4(7), kx::Variant::Bstr("carol-callid")});
  EXPECT_EQ(Call(kOpExecute, call), kNodeBadArgument);
  EXPECT_TRUE(transport_.SentWithMethod(kMethodCreateConference).empty());
}

TEST_F(CallThreadsTest, AcceptedCallHandsOverItsStreams) {
  // Set before the call begins, because the channels are started from the session's side as soon
  // as the broker's acceptance is handled.
  channels_.SetReaction(Side::kSend, Reaction::kConnect);
  channels_.SetReaction(Side::kReceive, Reaction::kConnect);
  // With no call up there is nothing to accept, and a duration of 0 or -1 is refused as well. A
  // positive duration works without a call, but needs a user name: null gives KXE_BUSY, and just
  // the one valid request is sent as a ban.
  EXPECT_EQ(session_->AcceptCall(), KXE_BUSY);
  EXPECT_EQ(session_->BanUser("carol", 0), KXE_BUSY);
  EXPECT_EQ(session_->BanUser("carol", -1), KXE_BUSY);
  EXPECT_EQ(session_->BanUser(nullptr, 1), KXE_BUSY);
  EXPECT_EQ(session_->BanUser("carol", 1), 0);
  EXPECT_EQ(transport_.SentWithMethod(kMethodBan).size(), 1u);

  Invite(kConference, "bob");
  EXPECT_EQ(session_->AcceptCall(), 0);
  BrokerAccepts();
  ASSERT_TRUE(WaitUntil([&] { return !Media().empty(); }));
  EXPECT_EQ(Media(), std::vector<uintptr_t>{KXM_MEDIA_CONNECTED});
  // Taking a stream hands it over: the first take empties the session's place for it, so a second
  // one gets null.
  EXPECT_NE(session_->TakeSendStream(), nullptr);
  EXPECT_NE(session_->TakeReceiveStream(), nullptr);
  EXPECT_EQ(session_->TakeSendStream(), nullptr);

  // The same durations that were refused before the call now succeed. Between them, 0 and -7
  // produce one kick and one ignore, so zero and negative values lead to different messages.
  EXPECT_EQ(session_->BanUser("carol", 0), 0);
  EXPECT_EQ(session_->BanUser("dave", -7), 0);
  EXPECT_EQ(transport_.SentWithMethod(kMethodKick).size(), 1u);
  EXPECT_EQ(transport_.SentWithMethod(kMethodIgnore).size(), 1u);
  // The running call waits for no answer: nothing to reject.
  EXPECT_EQ(session_->RejectCall(), KXE_BUSY);
  EXPECT_TRUE(transport_.SentWithMethod(kMethodReject).empty());
}

TEST_F(CallThreadsTest, TheProgramIsAnsweredWhileTheMediaConnect) {
  // The channels never connect: the session thread waits in the media connect.
  Invite(kConference, "bob");
  EXPECT_EQ(session_->AcceptCall(), 0);
  BrokerAccepts();
  // Two starts mean that both the sending and the receiving channel are under way, so the
  // questions below reach the session during the connect and not before it.
  ASSERT_TRUE(WaitUntil([&] { return channels_.Starts().size() == 2; }));

  const auto asked = std::chrono::steady_clock::now();
  // GetOtherName gets bare pointers and no sizes, so each buffer must have kNameBufferBytes. A
  // null pointer is accepted for the part that is not wanted.
  char user[kNameBufferBytes] = {};
  char display[kNameBufferBytes] = {};
  session_->GetOtherName(user, display, nullptr);
  EXPECT_STREQ(user, "bob");
  // Still no media post: the name was delivered while the connect was pending, not after it had
  // ended.
  EXPECT_TRUE(Media().empty());

  EXPECT_EQ(session_->HangupCall(), 0);
  ASSERT_TRUE(WaitUntil([&] { return !Media().empty(); }));
  // Far sooner than the 20-s time-out.
  EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(10));
  EXPECT_EQ(Media(), std::vector<uintptr_t>{KXM_MEDIA_FAILED});
  // Read straight after the failure post appears, so all resets have to come before that post.
  EXPECT_EQ(channels_.ResetCount(Side::kSend), 2);
  EXPECT_EQ(channels_.ResetCount(Side::kReceive), 2);
  // Waited for separately, as the hangup message may follow the media post.
  ASSERT_TRUE(WaitUntil([&] { return !transport_.SentWithMethod(kMethodHangup).empty(); }));
}

TEST_F(CallThreadsTest, TheStopEndsAWaitingMediaConnect) {
  Invite(kConference, "bob");
  EXPECT_EQ(session_->AcceptCall(), 0);
  BrokerAccepts();
  ASSERT_TRUE(WaitUntil([&] { return channels_.Starts().size() == 2; }));
  const auto stopping = std::chrono::steady_clock::now();
  // Destroys the session from the test's thread while its own thread is in the connect. The
  // failure is then checked without a wait, so it must be posted before the destructor returns.
  session_.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - stopping, std::chrono::seconds(10));
  EXPECT_EQ(Media(), std::vector<uintptr_t>{KXM_MEDIA_FAILED});
}

// A peer that sends its addresses again and again while the call is set up: the session takes
// them once, pings them on a thread of its own and answers the program meanwhile; the ping's
// answer, come after the call ended, changes nothing.
TEST_F(CallThreadsTest, APeersAddressesNeverKeepTheSessionWaiting) {
  constexpr char kPeerEndpoint[] = "bob-endpoint";
  constexpr int kRepeats = 5;
  // Far above the bound below, far below the test's own limits.
  constexpr uint32_t kPingHoldMs = 4000;
  // Manual reset keeps the event set once released, so a ping that came later would not be held
  // either.
  kx::Event release(kx::Event::Mode::kManualReset, false);
  std::atomic<int> pings{0};
  std::atomic<bool> answered{false};
  session_->set_peer_pinger(
      [&](std::span<const EndpointRecord> ways, const std::string&, uint32_t) {
        ++pings;
        release.Wait(kPingHoldMs);
        answered = true;
        return std::vector<EndpointRecord>(ways.begin(), ways.end());
      });

  const kx::Variant call = kx::Variant::Array(
      {kx::Variant::I4(0), kx::Variant::Bstr("bob-callid"), kx::Variant::Bstr("")});
  ASSERT_EQ(Call(kOpExecute, call), kNodeDone);
  Post(kMsgConference, kServiceConference,
       Body({{kKeyMethod, std::string(kMethodConferenceCreated)},
             {kKeyResult, 1},
             {kKeyName, std::string(kConference)}}));
  // Ties bob to his endpoint name. The address messages carry that same name as their source, so
  // this has to be queued ahead of them.
  Post(kMsgConference, kServiceConference,
       Body({{kKeyMethod, std::string(kMethodUserAccessibleOn)},
             {kKeyName, std::string("bob")},
             {kKeyPeerEndpoint, std::string(kPeerEndpoint)}}));
  EndpointRecord way;
  way.valid = true;
  way.host = "127.0.0.1";
  way.port = 6000;
  way.protocol = "TCP";
  std::vector<uint8_t> addresses;
  ASSERT_TRUE(BuildPeerConfiguration(kPeerEndpoint, std::span(&way, 1)).Serialize(addresses));
  for (int i = 0; i < kRepeats; ++i) {
    Post(kMsgConference, kServiceConference, addresses, kPeerEndpoint);
  }
  // Queued behind them: answered once they were handled.
  const auto asked = std::chrono::steady_clock::now();
  EXPECT_EQ(session_->SendMessage("hello", nullptr), 0);
  // The limit is 4000 / 2 = 2000 ms, half the hold. A session stuck behind the ping would overrun
  // it, and answered being still false confirms that the ping had not finished.
  EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::milliseconds(kPingHoldMs / 2));
  EXPECT_FALSE(answered);
  // Makes sure the ping has begun before the call is ended. Otherwise its answer would not be a
  // late one, which is the case tested from here on.
  ASSERT_TRUE(WaitUntil([&] { return pings > 0; }));

  // The call ends before the ping answers.
  Post(kMsgConference, kServiceConference,
       Body({{kKeyMethod, std::string(kMethodConferenceDeleted)},
             {kKeyResult, 0},
             {kKeyName, std::string(kConference)}}));
  // Serves as a barrier: it is answered behind the queued deletion, so the slot can be read right
  // after it.
  EXPECT_EQ(session_->SendMessage("bye", nullptr), 0);
  EXPECT_TRUE(session_->slot(kOwnCallSlot).conference_name.empty());
  release.Set();
  ASSERT_TRUE(WaitUntil([&] { return answered.load(); }));
  // The answer is posted as the ping's thread ends; a call queued after that sees it handled.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(session_->SendMessage("later", nullptr), 0);
  // Five address messages led to one ping. The late answer neither sent a direct accept nor added
  // to the connect count of the peer's endpoint list.
  EXPECT_EQ(pings, 1);
  EXPECT_TRUE(transport_.SentWithMethod(kMethodTryAcceptDirect).empty());
  EXPECT_EQ(EndpointList(kPeerEndpoint, ConfigKey::kCurrentUser).ConnectCount(), 0);
}

}  // namespace
}  // namespace morvelta::testing
