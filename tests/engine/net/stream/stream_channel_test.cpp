// Starting stream channels, and peer to peer in one process: an accepting channel and a
// connecting one of the other kind meet on the own listener.

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/endpoint/endpoint_list.h"
#include "engine/net/handshake/track_table.h"
#include "engine/net/socket/tcp_socket.h"
#include "engine/net/stream/receive_channel.h"
#include "engine/net/stream/send_channel.h"
#include "tests/engine/net/stream/stream_channel_fixture.h"

namespace morvelta {
namespace {

using testing::AwaitFrame;
using testing::kConference;
using testing::kGroupTracks;
using testing::kOwnName;
using testing::kSessionTracks;
using testing::kTimeoutMs;
using testing::Pattern;
using testing::SendFrame;
using testing::StreamChannelTest;

TrackTable Tracks(std::initializer_list<uint8_t> list) {
  return *TrackTable::FromList(std::vector<uint8_t>(list));
}

// Peer to peer in one process: "alice" sends to "bob", both through the own listener.
class PeerToPeerTest : public StreamChannelTest {
 protected:
  void SetUp() override {
    StreamChannelTest::SetUp();
    StartStreams();
  }

  // bob's channel accepts, alice's connects; true when both are connected.
  static bool Pair(StreamChannel& accepting, StreamChannel& connecting,
                   const uint8_t* accept_tracks = kSessionTracks, size_t accept_count = 3,
                   const uint8_t* connect_tracks = kSessionTracks, size_t connect_count = 3) {
    kx::Event accepted(kx::Event::Mode::kManualReset, false);
    accepting.SetPeerAddresses({"127.0.0.1"});
    if (!accepting.StartAccept(kConference, "bob", "alice", kOwnName, accept_tracks, accept_count,
                               kTimeoutMs, &accepted, false)) {
      return false;
    }
    // The names in the opposite order: the own user of one is the other user of the other.
    if (!connecting.StartConnect(kConference, "alice", "bob", kOwnName, connect_tracks,
                                 connect_count, kTimeoutMs, nullptr, true)) {
      return false;
    }
    return accepted.Wait(testing::kPatienceMs);
  }
};

TEST_F(StreamChannelTest, StartsRefusedLeaveTheChannelIdle) {
  StartStreams();
  const std::string long_name(256, 'n');
  const uint8_t with_zero[] = {1, 0};
  const uint8_t twice[] = {1, 2, 1};
  struct Case {
    const char* what;
    const char* user;
    const char* target;
    const uint8_t* tracks;
    size_t count;
    uint32_t timeout_ms;
    bool started;
  };
  const Case cases[] = {
      {"time-out 1999", "bob", kOwnName, kSessionTracks, 3, 1999, false},
      {"time-out 60001", "bob", kOwnName, kSessionTracks, 3, 60001, false},
      {"time-out 2000", "bob", kOwnName, kSessionTracks, 3, 2000, true},
      {"time-out 60000", "bob", kOwnName, kSessionTracks, 3, 60000, true},
      {"empty target", "bob", "", kSessionTracks, 3, kTimeoutMs, false},
      {"user of 256 characters", long_name.c_str(), kOwnName, kSessionTracks, 3, kTimeoutMs, false},
      {"track 0 listed", "bob", kOwnName, with_zero, 2, kTimeoutMs, false},
      {"a track twice", "bob", kOwnName, twice, 3, kTimeoutMs, false},
      {"empty list", "bob", kOwnName, kSessionTracks, 0, kTimeoutMs, false},
      {"no list, count 3", "bob", kOwnName, nullptr, 3, kTimeoutMs, false},
      {"no list, count 255", "bob", kOwnName, nullptr, 255, kTimeoutMs, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const bool accept : {true, false}) {
      SCOPED_TRACE(accept ? "accept" : "connect");
      ReceiveChannel channel;
      ASSERT_TRUE(channel.IsValid());
      const bool started =
          accept ? channel.StartAccept(kConference, c.user, "alice", c.target, c.tracks, c.count,
                                       c.timeout_ms, nullptr, false)
                 : channel.StartConnect(kConference, c.user, "alice", c.target, c.tracks, c.count,
                                        c.timeout_ms, nullptr, false);
      EXPECT_EQ(started, c.started);
      EXPECT_EQ(channel.GetState(), started ? (accept ? 1 : 2) : 0);
      EXPECT_EQ(channel.GetTrackTable().IsEmpty(), !started);
      // Not idle: a second start of either mode is refused and changes nothing.
      if (started) {
        EXPECT_FALSE(channel.StartConnect(kConference, "bob", "alice", kOwnName, kSessionTracks, 3,
                                          kTimeoutMs, nullptr, false));
        EXPECT_FALSE(channel.StartAccept(kConference, "bob", "alice", kOwnName, kSessionTracks, 3,
                                         kTimeoutMs, nullptr, false));
        EXPECT_EQ(channel.GetState(), accept ? 1 : 2);
      }
      channel.Reset();
      EXPECT_EQ(channel.GetState(), 0);
    }
  }
}

TEST_F(StreamChannelTest, AtMost2048ChannelsExist) {
  // Each channel holds two descriptors (its wait handle and its connected event).
  rlimit files{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &files), 0);
  files.rlim_cur = std::min<rlim_t>(files.rlim_max, 8192);
  ::setrlimit(RLIMIT_NOFILE, &files);
  if (files.rlim_cur < 2 * kMaxStreamChannels + 256) {
    GTEST_SKIP() << "the descriptor limit (" << files.rlim_cur << ") is too low";
  }
  std::vector<std::unique_ptr<SendChannel>> channels;
  for (size_t i = 0; i < kMaxStreamChannels; ++i) {
    channels.push_back(std::make_unique<SendChannel>());
    ASSERT_TRUE(channels.back()->IsValid()) << i;
  }
  SendChannel extra;
  EXPECT_FALSE(extra.IsValid());
  EXPECT_FALSE(extra.StartConnect(kConference, "alice", "bob", kOwnName, kSessionTracks, 3,
                                  kTimeoutMs, nullptr, false));
  EXPECT_EQ(extra.GetState(), 0);
  EXPECT_EQ(extra.GetWaitHandle().fd, -1);
  uint32_t budget_ms = 0;
  EXPECT_EQ(extra.Send("x", 1, 1, &budget_ms), -1);
  channels.pop_back();
  EXPECT_TRUE(ReceiveChannel().IsValid());
}

// Stopping a connecting channel ends its connect thread inside the attempt: here the attempt
// waits for an HTTP proxy that never answers, which would hold it for 15 s.
TEST_F(StreamChannelTest, StoppingAConnectingChannelEndsItsConnectAttempt) {
  StartStreams();
  TcpSocket silent;  // listens, never accepts: the CONNECT is never answered
  ASSERT_TRUE(silent.Listen("127.0.0.1", 0, 0, false));
  const auto proxy_port = static_cast<uint16_t>(std::stoul(silent.LocalPort()));
  EndpointList list("PROXIED:1", ConfigKey::kCurrentUser);
  ASSERT_GT(list.AddConnect(Endpoint("127.0.0.1", 9, "HttpTnl", nullptr, 0, nullptr, nullptr, 0,
                                     "127.0.0.1", proxy_port, nullptr, nullptr)),
            0);
  struct Case {
    const char* what;
    bool destroy;
  };
  for (const Case& c : {Case{"reset", false}, Case{"destroyed", true}}) {
    SCOPED_TRACE(c.what);
    auto channel = std::make_unique<SendChannel>();
    ASSERT_TRUE(channel->StartConnect(kConference, "alice", "bob", "PROXIED:1", kSessionTracks, 3,
                                      30000, nullptr, false));
    uint32_t wait_ms = 10000;
    ASSERT_EQ(silent.WaitReadable(&wait_ms), 1);
    ASSERT_EQ(StreamConnectThreadCount(), 1u);
    if (c.destroy) {
      channel.reset();
    } else {
      channel->Reset();
    }
    // It ends within 100 ms; the bound leaves room for a loaded machine.
    EXPECT_TRUE(testing::Eventually([] { return StreamConnectThreadCount() == 0; }, 1000));
    // The connection the attempt left, so that the next case waits for its own.
    TcpSocket taken;
    uint32_t accept_ms = 1000;
    EXPECT_EQ(taken.Accept(silent, &accept_ms, false), 1);
  }
}

TEST_F(StreamChannelTest, AcceptingNeedsTheNetCore) {
  SendChannel channel;
  EXPECT_FALSE(channel.StartAccept(kConference, "bob", "alice", kOwnName, kSessionTracks, 3,
                                   kTimeoutMs, nullptr, false));
  EXPECT_EQ(channel.GetState(), 0);
}

TEST_F(PeerToPeerTest, FramesArriveByteForByteAndOnlyOnCarriedTracks) {
  ReceiveChannel bob;
  SendChannel alice;
  ASSERT_TRUE(Pair(bob, alice));
  EXPECT_EQ(alice.GetState(), 2);
  EXPECT_EQ(bob.GetState(), 1);
  EXPECT_EQ(bob.GetPeerAddress(), "127.0.0.1");

  struct Case {
    const char* what;
    size_t bytes;
    uint8_t track;
    int sent;  // what Send answers; a frame arrives when it is not negative
  };
  const Case cases[] = {
      {"one audio byte", 1, 1, 1},
      {"keep-alive on the control track", 0, 255, 0},
      {"one checksum sample", 234, 2, 234},
      {"two checksum samples", 235, 2, 235},
      {"three checksum samples", 469, 2, 469},
      {"track 5 is not carried", 10, 5, -3},
      {"65,501 bytes", 65501, 2, -1},
      {"the largest payload", 65500, 2, 65500},
      {"keep-alive on the audio track", 0, 1, 0},
  };
  uint8_t first = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<uint8_t> payload = Pattern(c.bytes, ++first);
    EXPECT_EQ(SendFrame(alice, payload, c.track), c.sent);
    if (c.sent < 0) continue;
    std::vector<uint8_t> got;
    uint8_t track = 0;
    ASSERT_EQ(AwaitFrame(bob, got, track), c.sent);
    EXPECT_EQ(track, c.track);
    EXPECT_EQ(got, payload);
  }
  // Refused frames leave the connection as it was.
  EXPECT_EQ(alice.GetState(), 2);
  EXPECT_EQ(bob.GetState(), 1);
}

TEST_F(PeerToPeerTest, LongerPayloadsAreCutToTheCallersBuffer) {
  ReceiveChannel bob;
  SendChannel alice;
  ASSERT_TRUE(Pair(bob, alice));
  const std::vector<uint8_t> payload = Pattern(1000, 7);
  ASSERT_EQ(SendFrame(alice, payload, 2), 1000);
  ASSERT_EQ(SendFrame(alice, Pattern(3, 1), 1), 3);
  uint8_t small[10] = {};
  uint8_t track = 0;
  uint32_t budget_ms = 2000;
  EXPECT_EQ(bob.Receive(small, sizeof small, &track, &budget_ms), 1000);
  EXPECT_EQ(std::vector<uint8_t>(small, small + 10),
            std::vector<uint8_t>(payload.begin(), payload.begin() + 10));
  // The rest was discarded: the next frame is the next one.
  budget_ms = 2000;
  EXPECT_EQ(bob.Receive(small, sizeof small, &track, &budget_ms), 3);
  EXPECT_EQ(track, 1);
}

TEST_F(PeerToPeerTest, BothSidesKeepTheTracksBothCarry) {
  // The Receive channel of a group receiver connects with {255, 1, 2, 5} to a SendChannel that
  // accepts with {1, 2, 255}.
  SendChannel accepting;
  ReceiveChannel connecting;
  ASSERT_TRUE(Pair(accepting, connecting, kSessionTracks, 3, kGroupTracks, 4));
  EXPECT_EQ(accepting.GetTrackTable(), Tracks({1, 2, 255}));
  EXPECT_EQ(connecting.GetTrackTable(), Tracks({1, 2, 255}));
  EXPECT_EQ(SendFrame(accepting, Pattern(5), 5), -3);

  // And the reverse kinds carry frames the other way.
  const std::vector<uint8_t> payload = Pattern(1200, 3);
  ASSERT_EQ(SendFrame(accepting, payload, 2), 1200);
  std::vector<uint8_t> got;
  uint8_t track = 0;
  ASSERT_EQ(AwaitFrame(connecting, got, track), 1200);
  EXPECT_EQ(got, payload);
  EXPECT_EQ(track, 2);
}

TEST_F(PeerToPeerTest, NamesInTheSameOrderDoNotMatch) {
  ReceiveChannel bob;
  SendChannel alice;
  bob.SetPeerAddresses({"127.0.0.1"});
  ASSERT_TRUE(bob.StartAccept(kConference, "alice", "bob", kOwnName, kSessionTracks, 3, kTimeoutMs,
                              nullptr, false));
  SetStreamTimings(StreamTimings{kStreamReplaceAfterMs, 300, 50});
  EXPECT_FALSE(alice.StartConnect(kConference, "alice", "bob", kOwnName, kSessionTracks, 3,
                                  kTimeoutMs, nullptr, true));
  EXPECT_EQ(alice.GetState(), 0);
  EXPECT_EQ(bob.GetState(), 1);
  EXPECT_EQ(bob.GetPeerAddress(), "");
}

TEST_F(PeerToPeerTest, DoneEventAndWaitHandleFollowTheConnection) {
  ReceiveChannel bob;
  SendChannel alice;
  kx::Event done(kx::Event::Mode::kManualReset, false);
  const kx::WaitHandle handle = bob.GetWaitHandle();
  bob.SetPeerAddresses({"127.0.0.1"});
  ASSERT_TRUE(bob.StartAccept(kConference, "bob", "alice", kOwnName, kSessionTracks, 3, kTimeoutMs,
                              &done, false));
  // Waiting for the peer: nothing to wait for yet.
  EXPECT_EQ(kx::WaitAny(std::span<const kx::WaitHandle>(&handle, 1), nullptr, 0), kx::kWaitTimeout);
  EXPECT_FALSE(done.IsSet());
  ASSERT_TRUE(alice.StartConnect(kConference, "alice", "bob", kOwnName, kSessionTracks, 3,
                                 kTimeoutMs, nullptr, true));
  EXPECT_TRUE(done.Wait(testing::kPatienceMs));
  EXPECT_EQ(kx::WaitAny(std::span<const kx::WaitHandle>(&handle, 1), nullptr, 0), kx::kWaitTimeout);
  ASSERT_EQ(SendFrame(alice, Pattern(20), 1), 20);
  EXPECT_EQ(kx::WaitAny(std::span<const kx::WaitHandle>(&handle, 1), nullptr, 2000), 0);

  // A reset ends the channel: the same handle becomes readable and Receive fails.
  done.Reset();
  bob.Reset();
  EXPECT_EQ(bob.GetWaitHandle().fd, handle.fd);
  EXPECT_EQ(kx::WaitAny(std::span<const kx::WaitHandle>(&handle, 1), nullptr, 0), 0);
  EXPECT_FALSE(done.IsSet()) << "the done event is signalled once and then forgotten";
  uint8_t byte = 0;
  uint8_t track = 0;
  uint32_t budget_ms = 0;
  EXPECT_EQ(bob.Receive(&byte, 1, &track, &budget_ms), -1);
}

TEST_F(PeerToPeerTest, AWaitingStartThatTimesOutResets) {
  SendChannel lonely;
  kx::Event done(kx::Event::Mode::kManualReset, false);
  EXPECT_FALSE(lonely.StartAccept(kConference, "bob", "nobody", kOwnName, kSessionTracks, 3,
                                  kTimeoutMs, &done, true));
  EXPECT_EQ(lonely.GetState(), 0);
  EXPECT_TRUE(done.IsSet());
  uint32_t budget_ms = 0;
  EXPECT_EQ(lonely.Send("x", 1, 1, &budget_ms), -1);
}

}  // namespace
}  // namespace morvelta
