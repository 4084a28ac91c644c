// The threads that meet on stream channels (for ThreadSanitizer): a sending and a receiving
// thread on one pair while the owner looks on, connect threads racing resets, and the acceptor
// racing the destruction of the channels it looks through.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/net/stream/receive_channel.h"
#include "engine/net/stream/send_channel.h"
#include "tests/engine/net/stream/stream_channel_fixture.h"

namespace morvelta {
namespace {

using testing::AwaitFrame;
using testing::Eventually;
using testing::kConference;
using testing::kOwnName;
using testing::kSessionTracks;
using testing::kTimeoutMs;
using testing::Pattern;
using testing::SendFrame;

class RaceTest : public testing::StreamChannelTest {
 protected:
  // The base SetUp puts the default timings back, so the shorter ones have to be set after it.
  // Here a hello without a matching channel waits 200 ms and is looked at again every 20 ms.
  // TearDown restores the defaults.
  void SetUp() override {
    StreamChannelTest::SetUp();
    StartStreams();
    // Stale hellos of reset channels must not hold the handler threads for long.
    SetStreamTimings(StreamTimings{kStreamReplaceAfterMs, 200, 20});
  }

  // True means only that the channel now waits for its peer, not that one has come: there is no
  // done event and the start does not block.
  static bool Accept(StreamChannel& channel, const char* own, const char* other) {
    channel.SetPeerAddresses({"127.0.0.1"});
    return channel.StartAccept(kConference, own, other, kOwnName, kSessionTracks, 3, kTimeoutMs,
                               nullptr, false);
  }
  // `own` and `other` must mirror those given to Accept, or the two channels do not match. With
  // `wait` false this returns while the connect thread may still be dialling.
  static bool Connect(StreamChannel& channel, const char* own, const char* other, bool wait) {
    return channel.StartConnect(kConference, own, other, kOwnName, kSessionTracks, 3, kTimeoutMs,
                                nullptr, wait);
  }
};

TEST_F(RaceTest, SenderAndReceiverThreadsOnOnePair) {
  ReceiveChannel bob;
  SendChannel alice;
  ASSERT_TRUE(Accept(bob, "bob", "alice"));
  ASSERT_TRUE(Connect(alice, "alice", "bob", true));
  // alice's waiting start speaks for her side only, so bob's side is polled until it knows its
  // peer.
  ASSERT_TRUE(Eventually([&] { return bob.GetPeerAddress() == "127.0.0.1"; }));

  constexpr int kFrames = 2000;
  std::atomic<bool> done{false};
  std::thread sender([&] {
    for (int i = 0; i < kFrames; ++i) {
      // Sizes run from 1 to 3000, so payload[0] exists: frame 81 has 2998 bytes, frame 82 has 35.
      // As 37 and 3000 share no factor, no size repeats within 2000 frames, and a lost or swapped
      // frame shows up in the receiver.
      std::vector<uint8_t> payload = Pattern(1 + (i * 37) % 3000, static_cast<uint8_t>(i));
      payload[0] = static_cast<uint8_t>(i);
      ASSERT_EQ(SendFrame(alice, payload, 2), static_cast<int>(payload.size()));
    }
  });
  std::thread receiver([&] {
    for (int i = 0; i < kFrames; ++i) {
      std::vector<uint8_t> got;
      uint8_t track = 0;
      ASSERT_EQ(AwaitFrame(bob, got, track), static_cast<int>(1 + (i * 37) % 3000));
      ASSERT_EQ(got[0], static_cast<uint8_t>(i));
    }
    done = true;
  });
  // The owner looks at both meanwhile.
  while (!done) {
    EXPECT_EQ(alice.GetState(), 2);
    EXPECT_EQ(bob.GetState(), 1);
    EXPECT_FALSE(bob.GetTrackTable().IsEmpty());
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // A failed ASSERT leaves only its own thread's lambda. If the receiver stops that way, `done`
    // stays false and this loop would never end without the check.
    if (::testing::Test::HasFatalFailure()) break;
  }
  sender.join();
  receiver.join();
}

TEST_F(RaceTest, ConnectThreadRacingReset) {
  SendChannel bob;
  ReceiveChannel alice;
  ASSERT_TRUE(Accept(bob, "bob", "alice"));
  for (int i = 0; i < 40; ++i) {
    ASSERT_TRUE(Connect(alice, "alice", "bob", false));
    // Even rounds reset at once, odd ones after 0 to 1200 us (round 1 waits 200, round 13 waits
    // 1200), so the reset meets the connect thread at different stages.
    if (i % 2 == 1) std::this_thread::sleep_for(std::chrono::microseconds(200 * (i % 7)));
    alice.Reset();
    EXPECT_EQ(alice.GetState(), 0);
  }
  // Whatever the stale connect threads did, a fresh start still carries frames.
  ASSERT_TRUE(Connect(alice, "alice", "bob", true));
  // A single frame may be lost on a connection left by an earlier round, so each try sends a new
  // one and ignores Send's answer.
  ASSERT_TRUE(Eventually([&] {
    SendFrame(bob, Pattern(64, 1), 1, 50);
    std::vector<uint8_t> got;
    uint8_t track = 0;
    return AwaitFrame(alice, got, track, 20) == 64;
  }));
}

TEST_F(RaceTest, AcceptorRacingDestruction) {
  std::atomic<bool> stop{false};
  std::thread dialler([&] {
    while (!stop) {
      SendChannel alice;
      Connect(alice, "alice", "bob", false);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  for (int i = 0; i < 60; ++i) {
    auto bob = std::make_unique<ReceiveChannel>();
    ASSERT_TRUE(Accept(*bob, "bob", "alice"));
    // Lifetimes from 0 to 2700 us against a dial about every 2 ms let the destruction fall before,
    // during and after a match.
    std::this_thread::sleep_for(std::chrono::microseconds(300 * (i % 10)));
    bob.reset();
  }
  stop = true;
  dialler.join();
  // With the dialler joined no new hellos come, so the waiting ones must run out.
  EXPECT_TRUE(Eventually([] { return StreamUnmatchedWaitingCount() == 0; }));
}

}  // namespace
}  // namespace morvelta
