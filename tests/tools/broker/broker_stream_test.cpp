// The broker's "_KX_STREAMS_" relay, spoken to byte by byte: its replies against the
// reference vectors, frames passed on whole and unchanged, who is paired with whom, a client
// that dials again, and the bounds (connections, a receiver that does not read, a frame
// longer than the format allows).

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/core/wire/byte_writer.h"
#include "engine/net/handshake/handshake_constants.h"
#include "engine/net/handshake/handshake_header.h"
#include "engine/net/handshake/handshake_message.h"
#include "engine/net/handshake/stream_hello.h"
#include "engine/net/stream/stream_constants.h"
#include "engine/net/stream/stream_frame_header.h"
#include "tests/tools/broker/broker_fixture.h"

namespace kxbroker::test {
namespace {

using kx::testing::BrokerHex;
using kx::testing::BrokerWord;

constexpr char kCall[] = "call-5@ABCD:1";
constexpr uint8_t kSender = morvelta::kStreamHelloFromSender;
constexpr uint8_t kReceiver = morvelta::kStreamHelloFromReceiver;
// A frame of the largest size, header included.
constexpr size_t kLargestFrameBytes =
    morvelta::kStreamFrameHeaderBytes + morvelta::kMaxStreamPayloadBytes;

std::vector<uint8_t> StreamHello(uint8_t kind, const std::string& conference,
                                 const std::string& own, const std::string& other,
                                 const std::string& endpoint = "EFGH:2") {
  morvelta::StreamHello hello;
  hello.kind = kind;
  hello.conference = conference;
  hello.own_user = own;
  hello.other_user = other;
  hello.own_endpoint = endpoint;
  hello.tracks = *morvelta::TrackTable::FromList(std::vector<uint8_t>{1, 2, 255});
  std::vector<uint8_t> bytes;
  EXPECT_TRUE(morvelta::BuildStreamHello(hello, bytes));
  return bytes;
}

// A frame as a client writes it: the header the engine builds (with its own sender clock),
// then the payload. `checksum_error` spoils the checksum byte.
std::vector<uint8_t> Frame(const std::vector<uint8_t>& payload, uint8_t track, uint32_t clock_ms,
                           uint8_t checksum_error = 0) {
  morvelta::StreamFrameHeader header;
  EXPECT_TRUE(morvelta::StreamFrameHeader::ForPayload(payload, clock_ms, track, header));
  header.checksum = static_cast<uint8_t>(header.checksum + checksum_error);
  std::vector<uint8_t> bytes(morvelta::kStreamFrameHeaderBytes + payload.size());
  morvelta::ByteWriter writer{std::span<uint8_t>(bytes)};
  EXPECT_TRUE(morvelta::WriteStreamFrameHeader(header, writer));
  std::copy(payload.begin(), payload.end(), bytes.begin() + morvelta::kStreamFrameHeaderBytes);
  return bytes;
}

std::vector<uint8_t> Payload(size_t size, uint8_t first) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>((first + i) % 251);
  return bytes;
}

class BrokerStreamTest : public BrokerTest {
 protected:
  // A whole handshake read from `connection`, or empty.
  static std::vector<uint8_t> ReadReply(LoopbackClient& connection, int timeout_ms = kWaitMs) {
    std::vector<uint8_t> reply;
    morvelta::ReadHandshake(
        [&](std::span<uint8_t> into) {
          const auto bytes = connection.Read(into.size(), timeout_ms);
          if (!bytes) return false;
          std::copy(bytes->begin(), bytes->end(), into.begin());
          return true;
        },
        reply);
    return reply;
  }

  // A stream connection whose hello was accepted.
  LoopbackClient Open(uint8_t kind, const std::string& conference, const std::string& own,
                      const std::string& other) {
    LoopbackClient connection;
    EXPECT_TRUE(connection.Connect(broker_->port()));
    EXPECT_TRUE(connection.Send(StreamHello(kind, conference, own, other)));
    const std::vector<uint8_t> reply = ReadReply(connection);
    EXPECT_EQ(morvelta::HandshakeBody(reply).size(), morvelta::kStreamReplyShortBytes)
        << "no reply to " << own;
    return connection;
  }
};

TEST_F(BrokerStreamTest, RepliesEqualTheVectorsForItsTracks) {
  struct Case {
    const char* name;
    std::vector<const char*> commands;  // before the hello
    const char* vector;
    bool closed_after;  // the broker closes the connection after its reply
  };
  const Case cases[] = {
      {"all tracks, by default", {}, "stream_reply_all", false},
      {"the session's tracks", {"stream-tracks 1,2,255"}, "stream_reply", false},
      {"a group receiver's tracks", {"stream-tracks 255,1,2,5"}, "stream_reply_group", false},
      {"refused: byte 0 clear",
       {"stream-tracks 1,2,255", "stream-reply refuse"},
       "stream_reply_refused_not_accepted",
       true},
  };
  ASSERT_NO_FATAL_FAILURE(StartBroker());
  const std::vector<uint8_t> hello = VectorBytes("net", "stream_hello");
  ASSERT_FALSE(hello.empty());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* command : c.commands) ASSERT_TRUE(broker_->Do(command));
    LoopbackClient connection;
    ASSERT_TRUE(connection.Connect(broker_->port()));
    ASSERT_TRUE(connection.Send(hello));
    const std::vector<uint8_t> expected = VectorBytes("net", c.vector);
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(BrokerHex(ReadReply(connection)), BrokerHex(expected));
    if (c.closed_after) {
      EXPECT_TRUE(connection.ClosedWithoutData(kWaitMs));
    } else {
      // A sending client is never written to after the reply.
      EXPECT_TRUE(connection.Quiet(50));
    }
  }

  // No reply at all: the connection stays open and silent until the client gives up.
  ASSERT_TRUE(broker_->SetStreamReply("silent"));
  LoopbackClient silent;
  ASSERT_TRUE(silent.Connect(broker_->port()));
  ASSERT_TRUE(silent.Send(hello));
  EXPECT_TRUE(silent.Quiet(300));

  const kx::testing::BrokerSeen seen = broker_->Report();
  ASSERT_EQ(seen.stream_hellos.size(), std::size(cases) + 1);
  const kx::testing::BrokerStreamHelloSeen& first = seen.stream_hellos.front();
  EXPECT_EQ(first.kind, 0);
  EXPECT_EQ(first.conference, "conf1");
  EXPECT_EQ(first.own_user, "alice");
  EXPECT_EQ(first.other_user, "bob");
  EXPECT_EQ(first.endpoint, "ABCD:7");
  EXPECT_EQ(first.tracks, "1,2,255");
  EXPECT_EQ(first.version, 1);
  EXPECT_EQ(first.answer, "accept");
  EXPECT_EQ(BrokerHex(first.bytes), BrokerHex(hello));
  EXPECT_EQ(seen.stream_hellos.back().answer, "silent");
  EXPECT_EQ(seen.Counter("stream-hellos"), std::size(cases) + 1);
}

TEST_F(BrokerStreamTest, FramesPassThroughWholeAndUnchanged) {
  ASSERT_NO_FATAL_FAILURE(StartBroker());
  LoopbackClient bob_in = Open(kReceiver, kCall, "bob", "alice");
  LoopbackClient alice_in = Open(kReceiver, kCall, "alice", "bob");
  // The other user is still empty: a client learns it only later.
  LoopbackClient alice_out = Open(kSender, kCall, "alice", "");

  std::vector<uint8_t> sent;
  uint32_t clock_ms = 0xFFFFFF00;  // any clock; the relay keeps it
  uint8_t first = 0;
  for (const size_t bytes : {0, 1, 234, 235, 469, 1200, 65500}) {
    const std::vector<uint8_t> frame =
        Frame(Payload(bytes, ++first), bytes == 0 ? 255 : 2, clock_ms += 977);
    sent.insert(sent.end(), frame.begin(), frame.end());
  }
  // A checksum that does not match is the receiver's to judge; a zero-length frame on
  // another track is no keep-alive but a frame like any other.
  const std::vector<uint8_t> damaged = Frame(Payload(300, 9), 1, 5, 1);
  sent.insert(sent.end(), damaged.begin(), damaged.end());
  const std::vector<uint8_t> empty_audio = Frame({}, 1, 6);
  sent.insert(sent.end(), empty_audio.begin(), empty_audio.end());
  // Written in odd pieces: frames are read whole whatever the pieces.
  for (size_t at = 0; at < sent.size(); at += 1000) {
    const size_t piece = std::min<size_t>(1000, sent.size() - at);
    ASSERT_TRUE(alice_out.Send(std::span(sent).subspan(at, piece)));
  }
  const auto got = bob_in.Read(sent.size(), kWaitMs);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(BrokerHex(*got), BrokerHex(sent));
  // Not to the sender's own receiver, and nothing back on the sending connection.
  EXPECT_TRUE(alice_in.Quiet(100));
  EXPECT_TRUE(alice_out.Quiet(0));

  ASSERT_TRUE(broker_->WaitCounter("stream-frames", 9, kWaitMs));
  const kx::testing::BrokerSeen seen = broker_->Report();
  EXPECT_EQ(seen.Counter("stream-frames"), 9u);
  EXPECT_EQ(seen.Counter("stream-keepalives"), 1u);
  EXPECT_EQ(seen.Counter("stream-damaged-frames"), 1u);
  const auto streams = broker_->Streams();
  ASSERT_EQ(streams.size(), 3u);
  for (const auto& stream : streams) {
    SCOPED_TRACE(stream.own_user + " kind " + std::to_string(stream.kind));
    const bool carries = stream.kind == kSender || stream.own_user == "bob";
    EXPECT_EQ(stream.frames, carries ? 9u : 0u);
    EXPECT_EQ(stream.bytes, carries ? sent.size() : 0u);
    EXPECT_EQ(stream.keepalives, carries ? 1u : 0u);
    EXPECT_EQ(stream.queued, 0u);
  }

  // Keep-alives dropped: the frame after one comes first.
  ASSERT_TRUE(broker_->Do("stream-keepalives drop"));
  const std::vector<uint8_t> after = Frame(Payload(10, 1), 1, 7);
  ASSERT_TRUE(alice_out.Send(Frame({}, 255, 6)));
  ASSERT_TRUE(alice_out.Send(after));
  const auto next = bob_in.Read(after.size(), kWaitMs);
  ASSERT_TRUE(next.has_value());
  EXPECT_EQ(BrokerHex(*next), BrokerHex(after));
  EXPECT_EQ(broker_->Report().Counter("stream-keepalives-dropped"), 1u);
}

TEST_F(BrokerStreamTest, PairsByConferenceAndTheSendersOwnUser) {
  ASSERT_NO_FATAL_FAILURE(StartBroker());
  // "room": carol created it and only sends; bob and dave joined and receive; dave sends
  // too. stream-7 is a group receiver fed by carol.
  ASSERT_TRUE(broker_->DeclareGroupStream("room", "stream-7"));
  struct Receiver {
    const char* name;
    const char* conference;
    const char* own;
    const char* other;
    std::vector<const char*> fed_by;
  };
  const Receiver receivers[] = {
      {"bob", "room", "bob", "", {"carol", "dave"}},
      {"dave", "room", "dave", "carol", {"carol"}},
      {"a group receiver of carol", "room", "stream-7", "carol", {"carol"}},
      {"bob in another conference", "hall", "bob", "", {}},
  };
  std::vector<LoopbackClient> in;
  for (const Receiver& r : receivers) in.push_back(Open(kReceiver, r.conference, r.own, r.other));
  LoopbackClient carol_out = Open(kSender, "room", "carol", "");
  LoopbackClient dave_out = Open(kSender, "room", "dave", "carol");
  const std::vector<uint8_t> from_carol = Frame(Payload(500, 1), 2, 1);
  const std::vector<uint8_t> from_dave = Frame(Payload(500, 2), 2, 2);
  ASSERT_TRUE(carol_out.Send(from_carol));
  ASSERT_TRUE(broker_->WaitCounter("stream-frames", 1, kWaitMs));
  ASSERT_TRUE(dave_out.Send(from_dave));
  ASSERT_TRUE(broker_->WaitCounter("stream-frames", 2, kWaitMs));

  for (size_t i = 0; i < std::size(receivers); ++i) {
    SCOPED_TRACE(receivers[i].name);
    for (const char* sender : receivers[i].fed_by) {
      const auto got = in[i].Read(from_carol.size(), kWaitMs);
      ASSERT_TRUE(got.has_value()) << "nothing from " << sender;
      EXPECT_EQ(BrokerHex(*got),
                BrokerHex(std::string(sender) == "carol" ? from_carol : from_dave));
    }
    EXPECT_TRUE(in[i].Quiet(i == 0 ? 100 : 0));
  }
  const auto streams = broker_->Streams();
  EXPECT_EQ(std::count_if(streams.begin(), streams.end(), [](const auto& s) { return s.group; }),
            1);
}

TEST_F(BrokerStreamTest, OneToOneCallPairsBothDirectionsWithoutTheOtherName) {
  ASSERT_NO_FATAL_FAILURE(StartBroker());
  // The caller's slot never learnt the callee's name: its hellos name no other user.
  LoopbackClient alice_in = Open(kReceiver, kCall, "alice", "");
  LoopbackClient bob_in = Open(kReceiver, kCall, "bob", "alice");
  LoopbackClient alice_out = Open(kSender, kCall, "alice", "");
  // Bob's sender is not there yet: alice's receiver is paired with nobody.
  auto streams = broker_->Streams();
  ASSERT_EQ(streams.size(), 3u);
  EXPECT_EQ(streams[0].peers, 0u);
  EXPECT_EQ(streams[2].peers, 1u);
  LoopbackClient bob_out = Open(kSender, kCall, "bob", "alice");
  streams = broker_->Streams();
  ASSERT_EQ(streams.size(), 4u);
  for (const auto& s : streams) EXPECT_EQ(s.peers, 1u) << s.own_user << " kind " << s.kind;

  const std::vector<uint8_t> to_bob = Frame(Payload(300, 1), 1, 1);
  const std::vector<uint8_t> to_alice = Frame(Payload(300, 2), 1, 2);
  ASSERT_TRUE(alice_out.Send(to_bob));
  ASSERT_TRUE(bob_out.Send(to_alice));
  const auto at_bob = bob_in.Read(to_bob.size(), kWaitMs);
  const auto at_alice = alice_in.Read(to_alice.size(), kWaitMs);
  ASSERT_TRUE(at_bob.has_value());
  ASSERT_TRUE(at_alice.has_value());
  EXPECT_EQ(BrokerHex(*at_bob), BrokerHex(to_bob));
  EXPECT_EQ(BrokerHex(*at_alice), BrokerHex(to_alice));
  EXPECT_TRUE(alice_in.Quiet(100));
  EXPECT_TRUE(bob_in.Quiet(0));
}

TEST_F(BrokerStreamTest, AnIdenticalHelloReplacesTheConnectionOfThatIdentity) {
  ASSERT_NO_FATAL_FAILURE(StartBroker());
  LoopbackClient old_in = Open(kReceiver, kCall, "bob", "alice");
  LoopbackClient alice_out = Open(kSender, kCall, "alice", "bob");
  LoopbackClient new_in = Open(kReceiver, kCall, "bob", "alice");
  EXPECT_TRUE(old_in.ClosedWithoutData(kWaitMs));
  const std::vector<uint8_t> frame = Frame(Payload(64, 3), 1, 1);
  ASSERT_TRUE(alice_out.Send(frame));
  const auto got = new_in.Read(frame.size(), kWaitMs);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(BrokerHex(*got), BrokerHex(frame));
  EXPECT_EQ(broker_->Report().Counter("stream-replaced"), 1u);
  // Another endpoint of the same user is another identity.
  LoopbackClient elsewhere;
  ASSERT_TRUE(elsewhere.Connect(broker_->port()));
  ASSERT_TRUE(elsewhere.Send(StreamHello(kReceiver, kCall, "bob", "alice", "WXYZ:3")));
  ASSERT_FALSE(ReadReply(elsewhere).empty());
  EXPECT_TRUE(new_in.Quiet(50));
  EXPECT_EQ(broker_->Streams().size(), 3u);
}

TEST_F(BrokerStreamTest, PausedSendersAreNotReadAndDroppedConnectionsClose) {
  ASSERT_NO_FATAL_FAILURE(StartBroker());
  LoopbackClient bob_in = Open(kReceiver, kCall, "bob", "alice");
  LoopbackClient alice_out = Open(kSender, kCall, "alice", "bob");
  const std::string alice = "own=" + BrokerWord("alice");
  ASSERT_TRUE(broker_->PauseStreams(alice));
  const std::vector<uint8_t> frame = Frame(Payload(100, 4), 2, 1);
  ASSERT_TRUE(alice_out.Send(frame));
  EXPECT_TRUE(bob_in.Quiet(200));
  auto streams = broker_->Streams();
  ASSERT_EQ(streams.size(), 2u);
  EXPECT_TRUE(streams[1].paused);
  EXPECT_EQ(streams[1].frames, 0u);

  // A pause holds for a connection that comes later with the same names too.
  LoopbackClient again = Open(kSender, kCall, "alice", "bob");
  EXPECT_TRUE(alice_out.ClosedWithoutData(kWaitMs));
  EXPECT_TRUE(broker_->Streams()[1].paused);
  ASSERT_TRUE(again.Send(frame));
  ASSERT_TRUE(broker_->ResumeStreams(alice));
  const auto got = bob_in.Read(frame.size(), kWaitMs);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(BrokerHex(*got), BrokerHex(frame));

  EXPECT_EQ(broker_->DropStreams("kind=1"), 1u);
  EXPECT_TRUE(bob_in.ClosedWithoutData(kWaitMs));
  EXPECT_TRUE(again.Quiet(50));
  EXPECT_EQ(broker_->DropStreams(), 1u);
  EXPECT_TRUE(again.ClosedWithoutData(kWaitMs));
  EXPECT_FALSE(broker_->PauseStreams("colour=red"));
}

TEST_F(BrokerStreamTest, EveryNthVideoPieceIsLeftOutOnRequest) {
  ASSERT_NO_FATAL_FAILURE(StartBroker());
  LoopbackClient bob_in = Open(kReceiver, kCall, "bob", "alice");
  LoopbackClient alice_out = Open(kSender, kCall, "alice", "bob");
  EXPECT_FALSE(broker_->Do("stream-drop-video x"));
  EXPECT_FALSE(broker_->Do("stream-drop-video"));
  ASSERT_TRUE(broker_->Do("stream-drop-video 3"));
  // Only video pieces count: audio, a key request and keep-alives pass and do not count.
  struct Piece {
    uint8_t track;
    size_t bytes;
    bool passes;
  };
  const Piece pieces[] = {{2, 500, true}, {1, 96, true},  {2, 500, true}, {255, 1, true},
                          {255, 0, true}, {2, 40, false}, {2, 700, true}, {2, 700, true},
                          {2, 9, false},  {1, 96, true},  {2, 300, true}};
  std::vector<uint8_t> sent;
  std::vector<uint8_t> expected;
  uint8_t first = 0;
  for (const Piece& piece : pieces) {
    ++first;
    const std::vector<uint8_t> frame = Frame(Payload(piece.bytes, first), piece.track, first);
    sent.insert(sent.end(), frame.begin(), frame.end());
    if (piece.passes) expected.insert(expected.end(), frame.begin(), frame.end());
  }
  ASSERT_TRUE(alice_out.Send(sent));
  const auto got = bob_in.Read(expected.size(), kWaitMs);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(BrokerHex(*got), BrokerHex(expected));
  EXPECT_TRUE(bob_in.Quiet(100));
  EXPECT_EQ(broker_->Report().Counter("stream-video-dropped"), 2u);

  // Off again: every piece passes.
  ASSERT_TRUE(broker_->Do("stream-drop-video 0"));
  const std::vector<uint8_t> frame = Frame(Payload(50, 3), 2, 99);
  std::vector<uint8_t> three;
  for (int i = 0; i < 3; ++i) three.insert(three.end(), frame.begin(), frame.end());
  ASSERT_TRUE(alice_out.Send(three));
  const auto all = bob_in.Read(three.size(), kWaitMs);
  ASSERT_TRUE(all.has_value());
  EXPECT_EQ(BrokerHex(*all), BrokerHex(three));
}

// The relay notes, in order, the video pieces it left out, the key requests and the first
// pieces of key frames it passed on, naming the sender's user: a test follows each drop to the
// request it caused and the key frame that answered it.
TEST_F(BrokerStreamTest, NotesDropsKeyRequestsAndKeyFramesInOrder) {
  ASSERT_NO_FATAL_FAILURE(StartBroker());
  LoopbackClient bob_in = Open(kReceiver, kCall, "bob", "alice");
  LoopbackClient alice_in = Open(kReceiver, kCall, "alice", "bob");
  LoopbackClient alice_out = Open(kSender, kCall, "alice", "bob");
  LoopbackClient bob_out = Open(kSender, kCall, "bob", "alice");
  ASSERT_TRUE(broker_->Do("stream-drop-video 3"));
  // A piece: the frame's bytes (a first piece starts with the key flag), then the trailer:
  // pieces still to come, pieces in the frame minus 1, frame number.
  const auto piece = [](uint8_t first_byte, uint8_t to_come, uint8_t pieces_minus_one,
                        uint8_t number) {
    std::vector<uint8_t> bytes = Payload(40, number);
    bytes[0] = first_byte;
    bytes.insert(bytes.end(), {to_come, pieces_minus_one, number});
    return bytes;
  };
  // Sent in turn by `from`, the first `passing` of them reaching `to`.
  const auto send = [&](LoopbackClient& from, LoopbackClient& to,
                        const std::vector<std::vector<uint8_t>>& frames, size_t passing) {
    std::vector<uint8_t> bytes;
    std::vector<uint8_t> expected;
    for (size_t i = 0; i < frames.size(); ++i) {
      bytes.insert(bytes.end(), frames[i].begin(), frames[i].end());
      if (i < passing) expected.insert(expected.end(), frames[i].begin(), frames[i].end());
    }
    ASSERT_TRUE(from.Send(bytes));
    const auto got = to.Read(expected.size(), kWaitMs);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(BrokerHex(*got), BrokerHex(expected));
  };
  // A whole key frame, a delta frame, then the first piece of a key frame left out.
  ASSERT_NO_FATAL_FAILURE(send(alice_out, bob_in,
                               {Frame(piece(1, 0, 0, 1), 2, 1), Frame(piece(0, 0, 0, 2), 2, 2),
                                Frame(piece(1, 1, 1, 3), 2, 3)},
                               2));
  // Nothing reaches bob after the dropped piece: the counter tells when the relay has seen it.
  ASSERT_TRUE(broker_->WaitCounter("stream-video-dropped", 1, kWaitMs));
  // bob asks for a key frame; a report (two bytes or more) and a keep-alive are not requests.
  ASSERT_NO_FATAL_FAILURE(
      send(bob_out, alice_in, {Frame({0}, 255, 4), Frame({0, 7}, 255, 5), Frame({}, 255, 6)}, 3));
  // A key frame in two pieces; the second's first byte is no key flag.
  ASSERT_NO_FATAL_FAILURE(
      send(alice_out, bob_in, {Frame(piece(1, 1, 1, 4), 2, 7), Frame(piece(1, 0, 1, 4), 2, 8)}, 2));

  std::vector<std::string> events = broker_->Command("stream-events");
  EXPECT_EQ(events.size(), 4u);
  for (std::string& event : events) event = event.substr(event.find(" own="));
  EXPECT_EQ(events,
            (std::vector<std::string>{" own=alice what=key-frame", " own=alice what=drop",
                                      " own=bob what=key-request", " own=alice what=key-frame"}));
  const kx::testing::BrokerSeen seen = broker_->Report();
  EXPECT_EQ(seen.Counter("stream-key-requests"), 1u);
  EXPECT_EQ(seen.Counter("stream-key-frames"), 2u);
  EXPECT_EQ(seen.Counter("stream-video-dropped"), 1u);
  ASSERT_TRUE(broker_->Reset());
  EXPECT_TRUE(broker_->Command("stream-events").empty());
}

TEST_F(BrokerStreamTest, BoundsConnectionsAndWhatWaitsForAReceiver) {
  kx::testing::TestBrokerOptions options;
  options.extra_args = {"--stream-connections", "3", "--stream-queue-bytes",
                        std::to_string(2 * kLargestFrameBytes)};
  ASSERT_NO_FATAL_FAILURE(StartBroker(options));
  LoopbackClient slow_in = Open(kReceiver, kCall, "slow", "alice");
  LoopbackClient fast_in = Open(kReceiver, kCall, "fast", "alice");
  LoopbackClient alice_out = Open(kSender, kCall, "alice", "");
  // Three at once: a fourth is closed unanswered.
  LoopbackClient fourth;
  ASSERT_TRUE(fourth.Connect(broker_->port()));
  ASSERT_TRUE(fourth.Send(StreamHello(kReceiver, kCall, "fourth", "alice")));
  EXPECT_TRUE(fourth.ClosedWithoutData(kWaitMs));
  EXPECT_EQ(broker_->Report().Counter("stream-full"), 1u);

  // A receiver that never reads holds back neither the sender nor the receiver that reads:
  // once two frames wait for it, it is disconnected.
  const std::vector<uint8_t> frame = Frame(Payload(morvelta::kMaxStreamPayloadBytes, 5), 2, 1);
  // Far more than the socket buffers between the relay and the slow client hold.
  for (int i = 0; i < 400 && broker_->Report().Counter("stream-overflows") == 0; ++i) {
    ASSERT_TRUE(alice_out.Send(frame));
    const auto got = fast_in.Read(frame.size(), kWaitMs);
    ASSERT_TRUE(got.has_value()) << "frame " << i;
    ASSERT_TRUE(*got == frame) << "frame " << i;
  }
  EXPECT_EQ(broker_->Report().Counter("stream-overflows"), 1u);
  ASSERT_TRUE(alice_out.Send(frame));
  EXPECT_TRUE(fast_in.Read(frame.size(), kWaitMs).has_value());

  // A header announcing more than the format allows closes the sending connection.
  std::vector<uint8_t> too_long = Frame({}, 2, 1);
  too_long[0] = static_cast<uint8_t>((morvelta::kMaxStreamPayloadBytes + 1) & 0xFF);
  too_long[1] = static_cast<uint8_t>((morvelta::kMaxStreamPayloadBytes + 1) >> 8);
  ASSERT_TRUE(alice_out.Send(too_long));
  EXPECT_TRUE(alice_out.ClosedWithoutData(kWaitMs));
  EXPECT_EQ(broker_->Report().Counter("stream-bad-frames"), 1u);
  EXPECT_TRUE(fast_in.Quiet(0));
}

}  // namespace
}  // namespace kxbroker::test
