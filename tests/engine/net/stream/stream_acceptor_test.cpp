// The accepting side against peers played by the test: damaged frames, hellos that match no
// channel (the bounded wait and the bound on waiting connections), and the address rules that
// keep a connection from elsewhere out of a channel.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "engine/net/handshake/handshake_constants.h"
#include "engine/net/handshake/handshake_message.h"
#include "engine/net/handshake/stream_hello.h"
#include "engine/net/stream/receive_channel.h"
#include "engine/net/stream/send_channel.h"
#include "tests/engine/net/stream/stream_channel_fixture.h"

namespace morvelta {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;
using testing::AwaitFrame;
using testing::Eventually;
using testing::FrameBytes;
using testing::HelloBytes;
using testing::kConference;
using testing::kOwnUser;
using testing::kPeerEndpoint;
using testing::kPeerUser;
using testing::kSessionTracks;
using testing::kTimeoutMs;
using testing::Pattern;
using testing::PeerHello;
using testing::RawConnection;

constexpr int kReplyWaitMs = 2000;

// Tests here start a channel, usually named bob, with AcceptFromPeer, then play its peer with Dial
// and check the answer with Accepted. PeerHello supplies a hello whose names fit that channel, so
// a test varies just the address, the kind or the timing.
class AcceptorTest : public testing::StreamChannelTest {
 protected:
  void SetUp() override {
    StreamChannelTest::SetUp();
    StartStreams();
  }

  // bob accepts alice's frames from PEER:9, connecting from one of `addresses`.
  static void AcceptFromPeer(StreamChannel& channel,
                             std::vector<std::string> addresses = {"127.0.0.1"}) {
    // Set before StartAccept, so the address rule already holds when the channel begins to accept.
    // An empty list admits nobody.
    channel.SetPeerAddresses(std::move(addresses));
    // A fatal assertion leaves only this helper, so the calling test goes on after a failed start.
    ASSERT_TRUE(channel.StartAccept(kConference, kOwnUser, kPeerUser, kPeerEndpoint, kSessionTracks,
                                    3, kTimeoutMs, nullptr, false));
  }

  // A played peer's connection from `source` that has sent its hello; null when it could not
  // connect.
  std::unique_ptr<RawConnection> Dial(const char* source, const std::vector<uint8_t>& hello) {
    auto connection = std::make_unique<RawConnection>(source, port_);
    if (!connection->connected() || !connection->WriteAll(hello)) return nullptr;
    return connection;
  }

  // The accepting side's reply: true when it accepted.
  static bool Accepted(RawConnection& connection, int timeout_ms = kReplyWaitMs) {
    // A refusal, a close and a time-out all come out as false; tests that must tell silence from a
    // close use AwaitCloseOrData. Reading the reply here also empties the socket for that later
    // check.
    const std::vector<uint8_t> reply = connection.ReadHandshake(timeout_ms);
    StreamHelloReply fields;
    return !reply.empty() && ParseStreamHelloReplyBody(HandshakeBody(reply), 1, fields);
  }
};

// One channel goes through all four cases, so each case also shows that it recovered from the one
// before. Every connection first delivers a good frame, then the damage.
TEST_F(AcceptorTest, DamagedFrameFailsThatConnectionOnly) {
  ReceiveChannel bob;
  AcceptFromPeer(bob);
  std::vector<uint8_t> bad_checksum = FrameBytes(Pattern(300, 4), 2);
  // Only the header's byte 7 changes; the payload itself stays intact.
  bad_checksum[7] ^= 0x01;
  std::vector<uint8_t> too_long = FrameBytes({}, 2);
  // The length is stored low byte first: 0xDD + 0xFF * 256 = 221 + 65,280 = 65,501, one more than
  // the longest frame accepted at the end of this test.
  too_long[0] = 0xDD;  // 65,501
  too_long[1] = 0xFF;
  std::vector<uint8_t> keep_alive = FrameBytes({}, 255);
  keep_alive[7] = 0;
  std::vector<uint8_t> longest = FrameBytes({}, 2);
  longest[0] = 0xDC;  // 65,500 announced, 10 bytes sent, then the close
  longest[1] = 0xFF;
  struct Case {
    const char* what;
    std::vector<uint8_t> damage;
    bool closes;  // the peer closes after the damage
  };
  const Case cases[] = {
      {"payload checksum", bad_checksum, false},
      {"length 65,501", too_long, false},
      {"keep-alive with a checksum other than 172", keep_alive, false},
      {"payload cut short by the close", longest, true},
  };
  // Gives each case's good payload another first byte (1, 2, 3, 4), so a frame left over from an
  // earlier case cannot pass for the current one.
  uint8_t first = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto peer = Dial("127.0.0.1", PeerHello(kStreamHelloFromSender));
    ASSERT_NE(peer, nullptr);
    ASSERT_TRUE(Accepted(*peer));
    const std::vector<uint8_t> good = Pattern(50, ++first);
    ASSERT_TRUE(peer->WriteAll(FrameBytes(good, 1)));
    std::vector<uint8_t> damage = c.damage;
    // The 10 zero bytes are the start of the announced payload of 65,500; the close then comes in
    // the middle of the frame.
    if (c.closes) damage.resize(damage.size() + 10, 0);
    ASSERT_TRUE(peer->WriteAll(damage));
    if (c.closes) peer->Close();

    std::vector<uint8_t> got;
    uint8_t track = 0;
    // The good frame has to arrive even though the damage may already lie behind it in the stream.
    ASSERT_EQ(AwaitFrame(bob, got, track), 50);
    EXPECT_EQ(got, good);
    if (c.closes) {
      // A connection that ends is awaited anew without an answer to the caller.
      EXPECT_EQ(AwaitFrame(bob, got, track, 300), -2);
    } else {
      // Damage is reported to the caller once as -1 and the channel closes the connection, unlike
      // a plain end, which the caller only sees as a time-out.
      EXPECT_EQ(AwaitFrame(bob, got, track), -1);
      EXPECT_EQ(peer->AwaitCloseOrData(2000), -1) << "the damaged connection stays open";
    }
    // In both outcomes the channel forgets the peer and waits for a new connection.
    EXPECT_EQ(bob.GetState(), 1);
    EXPECT_EQ(bob.GetPeerAddress(), "");
  }
  // The next connection works.
  auto peer = Dial("127.0.0.1", PeerHello(kStreamHelloFromSender));
  ASSERT_NE(peer, nullptr);
  ASSERT_TRUE(Accepted(*peer));
  // The longest length allowed passes, so the refusal of 65,501 above is the exact limit.
  ASSERT_TRUE(peer->WriteAll(FrameBytes(Pattern(65500, 3), 2)));
  std::vector<uint8_t> got;
  uint8_t track = 0;
  EXPECT_EQ(AwaitFrame(bob, got, track), 65500);
  EXPECT_EQ(got, Pattern(65500, 3));
}

TEST_F(AcceptorTest, AcceptingSendChannelAnswersAConnectingReceiver) {
  SendChannel bob;
  AcceptFromPeer(bob);
  // The peer's receiving channel offers all tracks; the reply lists bob's own.
  auto peer = Dial("127.0.0.1", PeerHello(kStreamHelloFromReceiver, {}));
  ASSERT_NE(peer, nullptr);
  const std::vector<uint8_t> reply = peer->ReadHandshake(kReplyWaitMs);
  StreamHelloReply fields;
  ASSERT_TRUE(ParseStreamHelloReplyBody(HandshakeBody(reply), 1, fields));
  // The peer offered everything, so this set can only come from bob's own tracks.
  EXPECT_EQ(fields.tracks, *TrackTable::FromList(std::vector<uint8_t>{1, 2, 255}));
  // The frame is sent only once bob reports a peer, so that there is a connection to carry it.
  ASSERT_TRUE(Eventually([&] { return !bob.GetPeerAddress().empty(); }));
  ASSERT_EQ(testing::SendFrame(bob, Pattern(1200, 8), 2), 1200);
  // 8 header bytes and the payload, read as one piece: 1,208 bytes.
  const std::vector<uint8_t> frame = peer->ReadExact(8 + 1200, kReplyWaitMs);
  ASSERT_EQ(frame.size(), 1208u);
  const std::vector<uint8_t> expected = FrameBytes(Pattern(1200, 8), 2);
  // Bytes 2 .. 5 hold the sender's clock.
  for (const size_t i : {0, 1, 6, 7}) EXPECT_EQ(frame[i], expected[i]) << "header byte " << i;
  EXPECT_TRUE(std::equal(frame.begin() + 8, frame.end(), expected.begin() + 8));
}

TEST_F(AcceptorTest, UnmatchedHelloWaitsBoundedThenCloses) {
  // Unmatched hellos are held for 400 ms here. No channel is started, so this one can never find a
  // match.
  SetStreamTimings(StreamTimings{kStreamReplaceAfterMs, 400, 50});
  auto peer = Dial("127.0.0.1", PeerHello(kStreamHelloFromSender));
  ASSERT_NE(peer, nullptr);
  const auto start = steady_clock::now();
  // -1 also shows that no reply was sent, since waiting bytes would give 1.
  EXPECT_EQ(peer->AwaitCloseOrData(5000), -1);
  const auto waited = std::chrono::duration_cast<milliseconds>(steady_clock::now() - start);
  // 100 ms less than the wait that was set, because `start` is taken after Dial returns and the
  // wait may have begun by then.
  EXPECT_GE(waited.count(), 300);
  EXPECT_EQ(StreamUnmatchedWaitingCount(), 0u);
}

TEST_F(AcceptorTest, WaitingHelloIsTakenByAChannelStartedLater) {
  // A wait of 5 s leaves time to start the channel while the hello is still held.
  SetStreamTimings(StreamTimings{kStreamReplaceAfterMs, 5000, 50});
  auto peer = Dial("127.0.0.1", PeerHello(kStreamHelloFromSender));
  ASSERT_NE(peer, nullptr);
  // The hello must be waiting before bob exists; otherwise the test could pass through an ordinary
  // match.
  ASSERT_TRUE(Eventually([] { return StreamUnmatchedWaitingCount() == 1; }));
  ReceiveChannel bob;
  AcceptFromPeer(bob);
  ASSERT_TRUE(Accepted(*peer));
  ASSERT_TRUE(peer->WriteAll(FrameBytes(Pattern(9), 1)));
  std::vector<uint8_t> got;
  uint8_t track = 0;
  EXPECT_EQ(AwaitFrame(bob, got, track), 9);
}

TEST_F(AcceptorTest, WaitingHelloEndsWhenThePeerSpeaks) {
  // The wait of 20 s is far longer than the 2 s allowed for the close below, so only the early
  // frame can be what ends it.
  SetStreamTimings(StreamTimings{kStreamReplaceAfterMs, 20000, 50});
  auto peer = Dial("127.0.0.1", PeerHello(kStreamHelloFromSender));
  ASSERT_NE(peer, nullptr);
  ASSERT_TRUE(Eventually([] { return StreamUnmatchedWaitingCount() == 1; }));
  ASSERT_TRUE(peer->WriteAll(FrameBytes(Pattern(9), 1)));
  EXPECT_EQ(peer->AwaitCloseOrData(2000), -1);
}

TEST_F(AcceptorTest, SeventeenthWaitingConnectionClosesTheOldest) {
  std::vector<std::unique_ptr<RawConnection>> peers;
  // Each hello names a conference of its own (conf-0 to conf-15) and no channel is started, so all
  // 16 stay unmatched and fill the bound.
  for (int i = 0; i < 16; ++i) {
    peers.push_back(
        Dial("127.0.0.1", HelloBytes(kStreamHelloFromSender, "conf-" + std::to_string(i), kPeerUser,
                                     kOwnUser, kPeerEndpoint, {1})));
    ASSERT_NE(peers.back(), nullptr);
    // One at a time, so that their order is known.
    ASSERT_TRUE(
        Eventually([&] { return StreamUnmatchedWaitingCount() == static_cast<size_t>(i + 1); }));
  }
  peers.push_back(Dial("127.0.0.1", PeerHello(kStreamHelloFromSender)));
  ASSERT_NE(peers.back(), nullptr);
  // The first to arrive makes room; the newcomer is kept.
  EXPECT_EQ(peers.front()->AwaitCloseOrData(3000), -1);
  ASSERT_TRUE(Eventually([] { return StreamUnmatchedWaitingCount() == 16; }));
  // Indices 1 to 16, which include the newcomer. A timeout of 0 only looks at the present state: 0
  // means neither closed nor answered.
  for (size_t i = 1; i < peers.size(); ++i) {
    EXPECT_EQ(peers[i]->AwaitCloseOrData(0), 0) << "connection " << i;
  }
}

TEST_F(AcceptorTest, ReplacementFromAnotherAddressIsRefused) {
  // The second address is held as unmatched for 300 ms before it is closed, well within the 3 s
  // allowed below.
  SetStreamTimings(StreamTimings{kStreamReplaceAfterMs, 300, 50});
  ReceiveChannel bob;
  // Both addresses are the peer's: only the live connection keeps the other out.
  AcceptFromPeer(bob, {"127.0.0.1", "127.0.0.2"});
  auto first = Dial("127.0.0.1", PeerHello(kStreamHelloFromSender));
  ASSERT_NE(first, nullptr);
  ASSERT_TRUE(Accepted(*first));
  EXPECT_EQ(bob.GetPeerAddress(), "127.0.0.1");

  auto intruder = Dial("127.0.0.2", PeerHello(kStreamHelloFromSender));
  ASSERT_NE(intruder, nullptr);
  EXPECT_EQ(intruder->AwaitCloseOrData(3000), -1) << "no reply, and closed after the wait";
  EXPECT_EQ(bob.GetPeerAddress(), "127.0.0.1");
  // The first connection must still carry frames after the attempt, not merely be listed as the
  // peer.
  ASSERT_TRUE(first->WriteAll(FrameBytes(Pattern(30), 1)));
  std::vector<uint8_t> got;
  uint8_t track = 0;
  EXPECT_EQ(AwaitFrame(bob, got, track), 30);

  // The peer itself may replace its connection.
  auto again = Dial("127.0.0.1", PeerHello(kStreamHelloFromSender));
  ASSERT_NE(again, nullptr);
  ASSERT_TRUE(Accepted(*again));
  // The old connection is closed once the new one is accepted. Its reply was read by Accepted, so
  // nothing unread hides the close.
  EXPECT_EQ(first->AwaitCloseOrData(2000), -1);
  // 31 bytes against the 30 sent before, so the length shows which connection the frame came over.
  ASSERT_TRUE(again->WriteAll(FrameBytes(Pattern(31), 1)));
  EXPECT_EQ(AwaitFrame(bob, got, track), 31);
}

TEST_F(AcceptorTest, KnownPeerAddressesKeepOthersOut) {
  SetStreamTimings(StreamTimings{kStreamReplaceAfterMs, 300, 50});
  ReceiveChannel bob;
  bob.SetPeerAddresses({"127.0.0.1"});
  AcceptFromPeer(bob);
  // The other address calls first, while bob has no connection, so here the address list alone
  // keeps it out and not a live peer.
  auto intruder = Dial("127.0.0.2", PeerHello(kStreamHelloFromSender));
  ASSERT_NE(intruder, nullptr);
  EXPECT_EQ(intruder->AwaitCloseOrData(3000), -1);
  EXPECT_EQ(bob.GetPeerAddress(), "");

  // The failed attempt must not use up the channel: the real peer is accepted afterwards.
  auto peer = Dial("127.0.0.1", PeerHello(kStreamHelloFromSender));
  ASSERT_NE(peer, nullptr);
  ASSERT_TRUE(Accepted(*peer));

  // Kept through a reset and the next start.
  bob.Reset();
  AcceptFromPeer(bob);
  intruder = Dial("127.0.0.2", PeerHello(kStreamHelloFromSender));
  ASSERT_NE(intruder, nullptr);
  EXPECT_EQ(intruder->AwaitCloseOrData(3000), -1);
  EXPECT_EQ(bob.GetPeerAddress(), "");
}

TEST_F(AcceptorTest, WithoutPeerAddressesNobodyIsAccepted) {
  SetStreamTimings(StreamTimings{kStreamReplaceAfterMs, 300, 50});
  for (const bool send : {false, true}) {
    SCOPED_TRACE(send ? "send channel" : "receive channel");
    SendChannel send_channel;
    ReceiveChannel receive_channel;
    // The cast gives both arms the common base type, so one reference serves either channel and
    // the same checks run for both.
    StreamChannel& bob = send ? static_cast<StreamChannel&>(send_channel) : receive_channel;
    AcceptFromPeer(bob, {});
    // The right names from the peer's own address are not enough.
    auto caller =
        Dial("127.0.0.1", PeerHello(send ? kStreamHelloFromReceiver : kStreamHelloFromSender));
    ASSERT_NE(caller, nullptr);
    // The hello is of the kind opposite to bob's channel, so a mismatch of kinds cannot be the
    // reason for the close.
    EXPECT_EQ(caller->AwaitCloseOrData(3000), -1) << "no reply, and closed after the wait";
    EXPECT_EQ(bob.GetState(), 1) << "still waiting for its peer";
  }
}

TEST_F(AcceptorTest, MalformedHelloIsClosedAtOnce) {
  std::vector<uint8_t> body = {0, 200, 'x', 0};  // a conference length past the body
  std::vector<uint8_t> hello;
  // The handshake around the body is well formed, so the hello is rejected for its body alone: a
  // length of 200 with two bytes behind it.
  ASSERT_TRUE(BuildHandshake(kStreamsHandshakeName, 1, body, hello));
  auto peer = Dial("127.0.0.1", hello);
  ASSERT_NE(peer, nullptr);
  EXPECT_EQ(peer->AwaitCloseOrData(2000), -1);
  // A hello that cannot be parsed does not take one of the waiting places.
  EXPECT_EQ(StreamUnmatchedWaitingCount(), 0u);
}

}  // namespace
}  // namespace morvelta
