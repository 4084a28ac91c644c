// Channels that connect through the conference's broker (the test broker's stream relay): two
// identities of one process meet there, a group receiver is fed by its participant, a dropped
// connection is dialled again, a relay that stops reading is replaced and finally given up, a
// receiver whose sender went silent ends after the channel's time-out, and a relay that refuses,
// keeps silent or offers fewer tracks shapes the connect.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/net/handshake/stream_hello.h"
#include "engine/net/stream/receive_channel.h"
#include "engine/net/stream/send_channel.h"
#include "tests/engine/net/stream/stream_channel_fixture.h"
#include "tests/support/broker/test_broker.h"

namespace morvelta {
namespace {

using testing::AwaitFrame;
using testing::Eventually;
using testing::kGroupTracks;
using testing::kSessionTracks;
using testing::kTimeoutMs;
using testing::Pattern;
using testing::SendFrame;

constexpr char kBroker[] = "BROKER:1";
constexpr char kCall[] = "call-17@broker";
constexpr uint32_t kBrokerWaitMs = 5000;

class RelayTest : public testing::StreamChannelTest {
 protected:
  void SetUp() override {
    StreamChannelTest::SetUp();
    StartStreams();
    kx::testing::TestBrokerOptions options;
    options.name = kBroker;
    options.keepalives = false;
    std::string error;
    broker_ = kx::testing::TestBroker::Start(options, &error);
    ASSERT_NE(broker_, nullptr) << error;
    AddConnectEntry(kBroker, broker_->port());
  }

  void TearDown() override {
    StreamChannelTest::TearDown();
    // A sanitizer report in the broker changes its exit status.
    if (broker_) {
      EXPECT_TRUE(broker_->Stop()) << broker_->Log();
    }
  }

  static bool Connect(StreamChannel& channel, const char* conference, const char* own,
                      const char* other, const uint8_t* tracks = kSessionTracks, size_t count = 3) {
    return channel.StartConnect(conference, own, other, kBroker, tracks, count, kTimeoutMs, nullptr,
                                true);
  }

  // Sends until one frame arrives (frames written while a side is still dialling are lost).
  static bool PumpUntilReceived(SendChannel& from, ReceiveChannel& to,
                                const std::vector<uint8_t>& payload, uint8_t track) {
    return Eventually([&] {
      SendFrame(from, payload, track, 100);
      std::vector<uint8_t> got;
      uint8_t got_track = 0;
      return AwaitFrame(to, got, got_track, 20) >= 0 && got == payload && got_track == track;
    });
  }

  // The stream hellos the broker saw from one user, whole.
  std::vector<std::vector<uint8_t>> HellosOf(const std::string& user) {
    std::vector<std::vector<uint8_t>> out;
    for (const auto& hello : broker_->Report().stream_hellos) {
      if (hello.own_user == user) out.push_back(hello.bytes);
    }
    return out;
  }

  std::unique_ptr<kx::testing::TestBroker> broker_;
};

TEST_F(RelayTest, OneToOneInBothDirections) {
  SendChannel alice_out;
  ReceiveChannel bob_in;
  SendChannel bob_out;
  ReceiveChannel alice_in;
  ASSERT_TRUE(Connect(bob_in, kCall, "bob", "alice"));
  ASSERT_TRUE(Connect(alice_in, kCall, "alice", "bob"));
  ASSERT_TRUE(Connect(alice_out, kCall, "alice", "bob"));
  ASSERT_TRUE(Connect(bob_out, kCall, "bob", "alice"));
  EXPECT_EQ(broker_->Report().stream_hellos.size(), 4u);

  struct Case {
    const char* what;
    SendChannel& from;
    ReceiveChannel& to;
  };
  const Case cases[] = {{"alice to bob", alice_out, bob_in}, {"bob to alice", bob_out, alice_in}};
  uint8_t first = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const size_t bytes : {0, 1, 234, 235, 469, 1200, 65500}) {
      const std::vector<uint8_t> payload = Pattern(bytes, ++first);
      const uint8_t track = bytes == 0 ? 255 : 2;
      ASSERT_EQ(SendFrame(c.from, payload, track), static_cast<int>(bytes));
      std::vector<uint8_t> got;
      uint8_t got_track = 0;
      ASSERT_EQ(AwaitFrame(c.to, got, got_track), static_cast<int>(bytes));
      EXPECT_EQ(got, payload);
      EXPECT_EQ(got_track, track);
    }
  }
}

TEST_F(RelayTest, GroupReceiverIsFedByItsParticipant) {
  // The group receiver's identity: the stream name as its own user, the participant as the
  // other; the relay answers with all tracks. dave sends in the same conference, and none of
  // his frames may reach carol's group receiver.
  ASSERT_TRUE(broker_->DeclareGroupStream("room@broker", "stream-7"));
  ReceiveChannel group;
  SendChannel carol;
  SendChannel dave;
  ASSERT_TRUE(Connect(group, "room@broker", "stream-7", "carol", kGroupTracks, 4));
  ASSERT_TRUE(Connect(carol, "room@broker", "carol", ""));
  ASSERT_TRUE(Connect(dave, "room@broker", "dave", ""));
  EXPECT_EQ(group.GetTrackTable(), *TrackTable::FromList(std::vector<uint8_t>{1, 2, 5, 255}));
  ASSERT_EQ(SendFrame(dave, Pattern(300, 99), 2), 300);
  ASSERT_TRUE(broker_->WaitCounter("stream-frames", 1, kBrokerWaitMs));
  for (const uint8_t track : {1, 2, 255}) {
    const std::vector<uint8_t> payload = Pattern(300, track);
    ASSERT_EQ(SendFrame(carol, payload, track), 300);
    std::vector<uint8_t> got;
    uint8_t got_track = 0;
    ASSERT_EQ(AwaitFrame(group, got, got_track), 300);
    EXPECT_EQ(got, payload);
    EXPECT_EQ(got_track, track);
  }
}

TEST_F(RelayTest, NarrowerReplyLimitsTheTracks) {
  ASSERT_TRUE(broker_->SetStreamTracks("1,255"));
  SendChannel alice;
  ASSERT_TRUE(Connect(alice, kCall, "alice", "bob"));
  EXPECT_EQ(alice.GetTrackTable(), *TrackTable::FromList(std::vector<uint8_t>{1, 255}));
  uint32_t budget_ms = 100;
  EXPECT_EQ(alice.Send("v", 1, 2, &budget_ms), -3);
}

TEST_F(RelayTest, RefusedOrSilentRelayFailsTheConnect) {
  struct Case {
    const char* what;
    const char* reply;
  };
  const Case cases[] = {{"refused", "refuse"}, {"no reply", "silent"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(broker_->SetStreamReply(c.reply));
    kx::Event done(kx::Event::Mode::kManualReset, false);
    SendChannel alice;
    ASSERT_TRUE(alice.StartConnect(kCall, "alice", "bob", kBroker, kSessionTracks, 3, kTimeoutMs,
                                   &done, false));
    EXPECT_TRUE(done.Wait(kTimeoutMs + 3000));
    EXPECT_EQ(alice.GetState(), 0);
  }
}

TEST_F(RelayTest, DroppedConnectionsAreDialledAgainWithTheSameHello) {
  SendChannel alice;
  ReceiveChannel bob;
  ASSERT_TRUE(Connect(bob, kCall, "bob", "alice"));
  ASSERT_TRUE(Connect(alice, kCall, "alice", "bob"));
  ASSERT_TRUE(PumpUntilReceived(alice, bob, Pattern(100, 1), 2));
  const kx::WaitHandle before = bob.GetWaitHandle();

  ASSERT_EQ(broker_->DropStreams(), 2u);
  // bob's receive thread reads the end of his connection and he dials again; alice notices
  // when a write fails.
  ASSERT_TRUE(Eventually([&] {
    SendFrame(alice, Pattern(10, 3), 1, 50);
    std::vector<uint8_t> got;
    uint8_t track = 0;
    AwaitFrame(bob, got, track, 20);
    return broker_->Report().stream_hellos.size() >= 4;
  }));
  EXPECT_EQ(alice.GetState(), 2);
  EXPECT_EQ(bob.GetState(), 2);
  for (const char* user : {"alice", "bob"}) {
    SCOPED_TRACE(user);
    const auto hellos = HellosOf(user);
    ASSERT_GE(hellos.size(), 2u);
    for (const auto& hello : hellos) EXPECT_EQ(hello, hellos.front());
  }

  // The same handle: quiet once what came is read, readable when a frame comes on the new
  // connection.
  EXPECT_EQ(bob.GetWaitHandle().fd, before.fd);
  std::vector<uint8_t> got;
  uint8_t track = 0;
  while (AwaitFrame(bob, got, track, 200) >= 0) {
  }
  EXPECT_EQ(kx::WaitAny(std::span<const kx::WaitHandle>(&before, 1), nullptr, 0), kx::kWaitTimeout);
  ASSERT_EQ(SendFrame(alice, Pattern(77, 9), 2), 77);
  EXPECT_EQ(kx::WaitAny(std::span<const kx::WaitHandle>(&before, 1), nullptr, 2000), 0);
  ASSERT_TRUE(PumpUntilReceived(alice, bob, Pattern(1200, 5), 2));
}

TEST_F(RelayTest, RelayThatStopsReadingIsReplacedThenGivenUp) {
  SetStreamTimings(StreamTimings{400, kUnmatchedWaitMs, kUnmatchedRecheckMs});
  SendChannel alice;
  ASSERT_TRUE(Connect(alice, kCall, "alice", "bob"));
  ASSERT_TRUE(broker_->PauseStreams("own=alice"));

  const std::vector<uint8_t> payload = Pattern(65500);
  std::vector<int> answers;
  size_t hellos_at_first_timeout = 0;
  uint32_t timed_out_ms = 0;
  // 100 ms a try: -2 until 400 ms have added up, then a new connection, until the 2000 ms of
  // the channel's time-out end it.
  for (int i = 0; i < 5000 && answers.size() < 200; ++i) {
    uint32_t budget_ms = 100;
    const int sent = alice.Send(payload.data(), static_cast<int>(payload.size()), 2, &budget_ms);
    if (sent == -2) {
      if (timed_out_ms == 0) hellos_at_first_timeout = HellosOf("alice").size();
      timed_out_ms += 100;
      EXPECT_EQ(budget_ms, 0u);
    }
    if (sent != 65500) answers.push_back(sent);
    if (sent == -1) break;
  }
  ASSERT_FALSE(answers.empty());
  EXPECT_EQ(answers.back(), -1);
  EXPECT_EQ(std::count(answers.begin(), answers.end(), -2), 19);
  EXPECT_EQ(timed_out_ms, 1900u);
  EXPECT_EQ(alice.GetState(), 0);
  EXPECT_EQ(hellos_at_first_timeout, 1u);
  const auto hellos = HellosOf("alice");
  EXPECT_GE(hellos.size(), 2u) << "the connection was not replaced";
  for (const auto& hello : hellos) EXPECT_EQ(hello, hellos.front());
}

// The sender's side goes away behind the relay (its process died): the receiver, read as a
// receive thread reads a quiet channel now and then with no budget, hears nothing more and ends
// once the silence lasted the channel's time-out, not before.
TEST_F(RelayTest, AReceiverWhoseSenderWentSilentEndsAfterTheTimeout) {
  ReceiveChannel bob;
  ASSERT_TRUE(Connect(bob, kCall, "bob", "alice"));
  {
    SendChannel alice;
    ASSERT_TRUE(Connect(alice, kCall, "alice", "bob"));
    ASSERT_TRUE(PumpUntilReceived(alice, bob, Pattern(300, 4), 2));
  }
  const auto silent = std::chrono::steady_clock::now();
  std::vector<uint8_t> buffer(kMaxStreamPayloadBytes);
  int got = kSocketPending;
  while (got == kSocketPending &&
         std::chrono::steady_clock::now() - silent < std::chrono::milliseconds(3 * kTimeoutMs)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    uint8_t track = 0;
    uint32_t budget_ms = 0;
    got = bob.Receive(buffer.data(), static_cast<int>(buffer.size()), &track, &budget_ms);
  }
  const auto ended_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now() - silent)
                            .count();
  EXPECT_EQ(got, -1);
  EXPECT_GE(ended_ms, kTimeoutMs);
  EXPECT_EQ(bob.GetState(), 0);
}

}  // namespace
}  // namespace morvelta
