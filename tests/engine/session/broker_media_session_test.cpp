// The session as the sender and the receivers reach it: the calls forwarded from another
// thread while the session thread runs, the streams of an accepted call handed over once and
// wrapped, the other party's bandwidth from its capabilities, the end-of-conference report,
// and the participant calls answering "unknown" outside a group conference.

#include "engine/session/broker_media_session.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/message/message_container.h"
#include "engine/core/servers/server_list.h"
#include "engine/session/client_caps.h"
#include "engine/session/presence_constants.h"
#include "engine/session/server_config.h"
#include "engine/session/session_constants.h"
#include "engine/session/session_results.h"
#include "tests/engine/session/fake_channel_factory.h"
#include "tests/engine/session/session_fixture.h"

namespace morvelta::testing {
namespace {

using Side = FakeChannelFactory::Side;
using Reaction = FakeChannelFactory::Reaction;
// Upper limit of a wait, reached only when the awaited condition does not come true; a passing
// test goes on within about a millisecond of it.
constexpr auto kBound = std::chrono::seconds(20);
constexpr char kConference[] = "c21@TEST:1";
constexpr int32_t kPeerKbps = 384;

// Polls from the test thread while the session thread works. The condition is tested before the
// deadline, so one that already holds returns without sleeping. It is called repeatedly and must
// therefore have no side effects that matter.
bool WaitUntil(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + kBound;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Runs a real session thread on the fake transport and logs it in by a posted message. Tests begin
// with "alice" logged in and media_ wrapping the live session.
class BrokerMediaSessionTest : public SessionTest {
 protected:
  void SetUp() override {
    SessionTest::SetUp();
    SetServer(kServerId, "127.0.0.1", "5050");
    {
      // A registered endpoint name: the session reports properties only under one.
      ServerState state;
      state.key = "K3Y-0123456789";
      std::string name = "TEST:500";
      std::string id = kServerId;
      LoadServerConfig(state, name, &id, random_);
    }
    root_ = std::make_unique<EngineNode>("Client", nullptr, nullptr, true);
    session_ = std::make_unique<BrokerSession>(root_.get(), transport_, clock_, random_);
    // Set before any call exists, so the channels of a later call come from the fake factory.
    session_->SetChannelFactory(channels_);
    ASSERT_EQ(session_->Start(host_.window(), ""), 0);
    ASSERT_EQ(session_->SetCurrentServer(kServerId), 0);
    // Post addresses its envelopes to this name, so it has to be read before the first Post.
    own_name_ = transport_.OwnName();
    Post(kMsgLogin, kServiceLogin,
         Body({{kKeyMethod, std::string(kMethodUserLoggedin)},
               {kKeyResult, 0},
               {kKeyUserName, std::string("alice")},
               {kKeyAutoLogin, true}}));
    // The login is handled on the session thread, so SetUp must wait for the flag before the tests
    // may rely on the user name.
    ASSERT_TRUE(WaitUntil([&] { return (session_->status_word() & KXS_LOGGEDIN) != 0; }));
    media_ = std::make_unique<BrokerMediaSession>(*session_);
  }
  void TearDown() override {
    // media_ refers to the session and has to go first. The session is a base class member that
    // would otherwise outlive channels_, the factory it was given, so it is destroyed here too.
    media_.reset();
    session_.reset();
    SessionTest::TearDown();
  }

  // Queues an envelope from "TEST:1" for the session thread and returns before it is handled.
  // Callers wait for its effect with WaitUntil.
  void Post(uint32_t number, const std::string& service, const std::vector<uint8_t>& body) {
    kx::Message message =
        MakeEnvelopeMessage(number, kEnvelopeKindRequest, "TEST:1", own_name_, service, body);
    ASSERT_TRUE(kx::PostThreadMessage(session_->thread_id(), message));
  }

  // bob calls with his capabilities; the call is accepted and its streams connect.
  void AcceptedCall() {
    // The reactions are set before the invitation, because the channels connect on the session
    // thread once the call is accepted.
    channels_.SetReaction(Side::kSend, Reaction::kConnect);
    channels_.SetReaction(Side::kReceive, Reaction::kConnect);
    ClientCaps caps;
    caps.set_bandwidth_kbps(kPeerKbps);
    std::vector<uint8_t> blob;
    ASSERT_TRUE(caps.Serialize(blob));
    Post(kMsgConference, kServiceConference,
         Body({{kKeyMethod, std::string(kMethodInvite)},
               {kKeyConference, std::string(kConference)},
               {kKeyName, std::string("bob")},
               {kKeyDirectConnect, 0},
               {kKeyClientCaps, blob}}));
    // AcceptCall answers a pending invitation, so the posted message must have been handled first.
    ASSERT_TRUE(WaitUntil([&] { return (session_->status_word() & KXS_INVITEPENDING) != 0; }));
    ASSERT_EQ(session_->AcceptCall(), 0);
    Post(kMsgConference, kServiceConference,
         Body({{kKeyMethod, std::string(kMethodAccept)},
               {kKeyConference, std::string(kConference)},
               {kKeyDirectConnect, 0}}));
    // Any WM_KX_MEDIA post ends the wait, a failure as well as a success. Tests that need the
    // streams check them for null themselves.
    ASSERT_TRUE(WaitUntil([&] {
      for (const auto& post : host_.Posts()) {
        if (post.msg == WM_KX_MEDIA) return true;
      }
      return false;
    }));
  }

  FakeChannelFactory channels_;
  std::string own_name_;
  std::unique_ptr<BrokerMediaSession> media_;
};

TEST_F(BrokerMediaSessionTest, WithoutAConferenceNothingIsHandedOut) {
  EXPECT_EQ(media_->GetOwnName(), "alice");
  EXPECT_EQ(media_->GetOtherName(), "");
  EXPECT_EQ(media_->TakeSendStream(), nullptr);
  EXPECT_EQ(media_->TakeReceiveStream(), nullptr);
  EXPECT_EQ(media_->PeerReceiveBandwidth(), ClientCaps::kUnknownBandwidth);
  MediaFormat format;
  // A null format is refused with -1. The next check only requires the forwarded call to give the
  // same answer as the direct one, whatever that is.
  EXPECT_EQ(media_->NegotiateMediaFormat("alice", nullptr), -1);
  EXPECT_EQ(media_->NegotiateMediaFormat("alice", &format),
            session_->NegotiateMediaFormat("alice", &format));
}

TEST_F(BrokerMediaSessionTest, AnAcceptedCallsStreamsAreHandedOverOnceAndWrapped) {
  AcceptedCall();
  EXPECT_EQ(media_->GetOtherName(), "bob");
  // The 384 travelled in the capabilities blob of bob's invitation.
  EXPECT_EQ(media_->PeerReceiveBandwidth(), kPeerKbps);

  std::unique_ptr<MediaChannel> send = media_->TakeSendStream();
  std::unique_ptr<MediaChannel> receive = media_->TakeReceiveStream();
  ASSERT_NE(send, nullptr);
  ASSERT_NE(receive, nullptr);
  // The first take moved ownership to the caller, so the session has nothing left to give.
  EXPECT_EQ(media_->TakeSendStream(), nullptr);
  EXPECT_EQ(media_->TakeReceiveStream(), nullptr);
  // Each wraps a channel of its own direction only.
  uint8_t byte = 0;
  uint8_t track = 0;
  uint32_t budget_ms = 0;
  EXPECT_EQ(send->Receive(&byte, 1, &track, &budget_ms), -1);
  EXPECT_EQ(receive->Send(&byte, 1, 1, &budget_ms), -1);
  send->Reset();
  receive->Reset();
}

TEST_F(BrokerMediaSessionTest, TheReportGoesOutOnTheSessionThread) {
  AcceptedCall();
  // Drops the requests of the login and the call, so the count of one below covers the report
  // alone.
  transport_.Clear();
  media_->ReportLastConference(1048576, 524288, 61000);
  // Read without any waiting: ReportLastConference must return only after the session thread has
  // sent the message.
  const auto sent = transport_.SentWithMethod(kMethodSetProps);
  ASSERT_EQ(sent.size(), 1u);
  MessageContainer body;
  ASSERT_TRUE(body.Deserialize(sent[0].body));
  EXPECT_STREQ(body.GetString("EpPropertyName"), "Last Conf");
  // The byte counts appear in units of 1024: 1048576 becomes 1024 and 524288 becomes 512.
  EXPECT_NE(std::string(body.GetString("EpProperty")).find("1024/512"), std::string::npos);
}

TEST_F(BrokerMediaSessionTest, WithoutAGroupConferenceNoParticipantIsKnown) {
  // Preset to a wrong value to show that the name is cleared even when the answer is "unknown".
  std::string name = "stale";
  std::unique_ptr<MediaChannel> channel;
  uint32_t filter = 9;
  EXPECT_EQ(media_->GetReceiverState(5, &name, &channel, &filter), -1);
  EXPECT_EQ(name, "");
  EXPECT_EQ(channel, nullptr);
  // Every output pointer may be null when there is no participant to describe.
  EXPECT_EQ(media_->GetReceiverState(5, nullptr, nullptr, nullptr), -1);
  EXPECT_NE(media_->ConnectReceiver("carol", 3), 0);
  filter = 9;
  EXPECT_FALSE(media_->GetParticipantStatus("carol", &filter));
  EXPECT_FALSE(media_->GetParticipantStatus(nullptr, nullptr));
}

}  // namespace
}  // namespace morvelta::testing
