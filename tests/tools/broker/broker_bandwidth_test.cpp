// The broker's "BANDWIDTH_TEST" side, spoken to byte by byte: its reply against the reference
// vector, the frames it sends downward (exactly the packet size, track 255, the payload's
// checksum, paced to the interval, closed after the duration), what it counts upward, and
// what it refuses (hellos outside its bounds, a frame of another length, more connections
// than it serves).

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "engine/core/wire/byte_reader.h"
#include "engine/core/wire/byte_writer.h"
#include "engine/net/handshake/bandwidth_hello.h"
#include "engine/net/handshake/handshake_constants.h"
#include "engine/net/handshake/handshake_header.h"
#include "engine/net/handshake/handshake_message.h"
#include "engine/net/stream/stream_constants.h"
#include "engine/net/stream/stream_frame_header.h"
#include "tests/tools/broker/broker_fixture.h"

namespace kxbroker::test {
namespace {

using kx::testing::BrokerBandwidthRunSeen;
using std::chrono::milliseconds;
using std::chrono::steady_clock;

// The broker is the server of the hello, so "server sends" is the downward direction and "client
// sends" the upward one.
constexpr uint8_t kBrokerSends = morvelta::kBandwidthServerSends;
constexpr uint8_t kClientSends = morvelta::kBandwidthClientSends;
constexpr size_t kHeaderBytes = morvelta::kStreamFrameHeaderBytes;
// The reply: a handshake header and the one result byte.
constexpr size_t kBandwidthReplyBytes = morvelta::kHandshakeHeaderBytes + 1;

// Builds hellos outside the broker's bounds just as readily, up to 0xFFFFFFFF in each number, so
// the tests can leave the refusal to the broker.
std::vector<uint8_t> BandwidthHello(uint8_t direction, uint32_t duration_ms, uint32_t packet_bytes,
                                    uint32_t interval_ms) {
  morvelta::BandwidthTestHello hello;
  hello.direction = direction;
  hello.duration_ms = duration_ms;
  hello.packet_bytes = packet_bytes;
  hello.interval_ms = interval_ms;
  hello.server = kBrokerName;
  std::vector<uint8_t> bytes;
  EXPECT_TRUE(morvelta::BuildBandwidthTestHello(hello, bytes));
  return bytes;
}

// A frame as the client's sender writes it; `track` and `checksum_error` spoil it.
std::vector<uint8_t> UpwardFrame(uint32_t packet_bytes, uint32_t clock_ms, uint8_t track = 255,
                                 uint8_t checksum_error = 0) {
  std::vector<uint8_t> frame(kHeaderBytes + packet_bytes);
  // Fills the payload with a pattern that changes from byte to byte; with the 8-byte header the
  // first payload byte is 8 * 7 + 3 = 59. The header is written last, because its checksum depends
  // on the payload.
  for (size_t i = kHeaderBytes; i < frame.size(); ++i) frame[i] = static_cast<uint8_t>(i * 7 + 3);
  morvelta::StreamFrameHeader header;
  EXPECT_TRUE(morvelta::StreamFrameHeader::ForPayload(
      std::span<const uint8_t>(frame).subspan(kHeaderBytes), clock_ms, track, header));
  // Added after the right checksum has been computed, so a value other than 0 makes it wrong for
  // certain, even when the byte wraps around.
  header.checksum = static_cast<uint8_t>(header.checksum + checksum_error);
  morvelta::ByteWriter writer(std::span<uint8_t>(frame.data(), kHeaderBytes));
  EXPECT_TRUE(morvelta::WriteStreamFrameHeader(header, writer));
  return frame;
}

// There is no SetUp() here because the tests need brokers with different arguments. Each calls
// StartBandwidthBroker() first, since Open() and EndedRun() use the broker it starts.
class BrokerBandwidthTest : public BrokerTest {
 protected:
  // A broker that serves hellos of a second and more.
  void StartBandwidthBroker(std::vector<std::string> args = {}) {
    kx::testing::TestBrokerOptions options;
    options.extra_args = {"--bwt-min-duration-ms", "1000"};
    options.extra_args.insert(options.extra_args.end(), args.begin(), args.end());
    // A failed assertion only leaves this function, so the tests wrap their call in the same macro
    // to stop as well.
    ASSERT_NO_FATAL_FAILURE(StartBroker(options));
  }

  // Connects, sends the hello and reads the reply (empty when none came).
  LoopbackClient Open(const std::vector<uint8_t>& hello, std::vector<uint8_t>& reply,
                      int timeout_ms = kWaitMs) {
    LoopbackClient client;
    EXPECT_TRUE(client.Connect(broker_->port()));
    EXPECT_TRUE(client.Send(hello));
    // Silence turns into an empty vector, which tests that expect no answer look for. They pass a
    // short timeout so as not to sit out the full wait.
    reply = client.Read(kBandwidthReplyBytes, timeout_ms).value_or(std::vector<uint8_t>());
    return client;
  }

  // The only run the broker lists, once it has ended.
  BrokerBandwidthRunSeen EndedRun() {
    // The broker notices a closed connection a little later than the client closes it, so reading
    // the list at once could show a run that is still open.
    EXPECT_TRUE(broker_->WaitBandwidth("ended", 1, kWaitMs));
    const std::vector<BrokerBandwidthRunSeen> runs = broker_->BandwidthRuns();
    EXPECT_EQ(runs.size(), 1u);
    // The size check above does not stop the function, so an empty list has to be caught before
    // taking its last entry.
    return runs.empty() ? BrokerBandwidthRunSeen{} : runs.back();
  }
};

// The result byte of a reply that is a sound handshake named "BANDWIDTH_TEST"; -1 otherwise.
int ResultOf(const std::vector<uint8_t>& reply) {
  std::vector<uint8_t> whole;
  size_t consumed = 0;
  morvelta::HandshakeHeader header;
  // Bytes left over behind the handshake also make the reply unsound. The -1 cannot be confused
  // with a result, which is a byte from 0 to 255.
  if (!morvelta::ParseHandshake(reply, whole, consumed) || consumed != reply.size() ||
      !morvelta::DecodeHandshakeHeader(whole, header) ||
      header.Name() != morvelta::kBandwidthTestHandshakeName) {
    return -1;
  }
  const auto body = morvelta::HandshakeBody(whole);
  return body.size() == 1 ? body[0] : -1;
}

TEST_F(BrokerBandwidthTest, AcceptingReplyIsTheVectorAndOtherAnswersChangeOnlyTheResult) {
  ASSERT_NO_FATAL_FAILURE(StartBandwidthBroker({"--bwt-busy", "1"}));
  // The same hello is sent four times, so the differences between the answers come from the
  // broker's settings alone: the argument makes the first one busy, the second is accepted, and
  // two commands shape the others.
  const std::vector<uint8_t> hello = BandwidthHello(kClientSends, 1000, 1280, 1);
  std::vector<uint8_t> reply;
  LoopbackClient busy = Open(hello, reply);
  EXPECT_EQ(ResultOf(reply), morvelta::kBandwidthReplyBusy);
  EXPECT_TRUE(busy.ClosedWithoutData(kWaitMs)) << "a busy answer closes the connection";

  LoopbackClient accepted = Open(hello, reply);
  EXPECT_EQ(kx::testing::BrokerHex(reply),
            kx::testing::BrokerHex(VectorBytes("net", "bandwidth_reply")));
  EXPECT_TRUE(accepted.Quiet(100)) << "upward: the broker only reads";
  // An upward run ends when the client closes, and the list at the end expects exactly that as the
  // reason for this one.
  accepted.Close();

  ASSERT_TRUE(broker_->Do("bwt-reply 2"));
  LoopbackClient refused = Open(hello, reply);
  EXPECT_EQ(ResultOf(reply), 2);
  EXPECT_TRUE(refused.ClosedWithoutData(kWaitMs));

  ASSERT_TRUE(broker_->Do("bwt-reply silent"));
  LoopbackClient unanswered = Open(hello, reply, 300);
  EXPECT_TRUE(reply.empty());
  unanswered.Close();

  // Refused and unanswered hellos are listed as runs too, so four must have ended. The lists below
  // follow the order in which the hellos were sent.
  ASSERT_TRUE(broker_->WaitBandwidth("ended", 4, kWaitMs));
  std::vector<std::string> replies;
  std::vector<std::string> ends;
  for (const BrokerBandwidthRunSeen& run : broker_->BandwidthRuns()) {
    replies.push_back(run.reply);
    ends.push_back(run.end);
    EXPECT_EQ(run.server, kBrokerName);
    EXPECT_EQ(run.version, 1);
  }
  EXPECT_EQ(replies, (std::vector<std::string>{"1", "accept", "2", "silent"}));
  EXPECT_EQ(ends, (std::vector<std::string>{"busy", "client-closed", "refused", "silent"}));
}

TEST_F(BrokerBandwidthTest, DownwardFramesCarryExactlyThePacketSizeOnTrack255) {
  ASSERT_NO_FATAL_FAILURE(StartBandwidthBroker());
  struct Case {
    uint32_t packet_bytes;
    uint32_t interval_ms;
    // The pacing's bounds over the second: one frame per interval.
    size_t least_frames;
    size_t most_frames;
  };
  // At 1 ms a second holds about 1000 frames and at 20 ms about 50; the bounds allow from half of
  // that to a tenth more, which leaves room for a loaded machine. Interval 0 means no pacing, so
  // there is only a lower bound.
  const Case cases[] = {
      {32, 1, 500, 1100},
      {1280, 1, 500, 1100},
      {32768, 20, 25, 55},
      {1280, 0, 2000, SIZE_MAX},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.packet_bytes) + " bytes every " + std::to_string(c.interval_ms) +
                 " ms");
    std::vector<uint8_t> reply;
    // Taken before the connection is made, so the measured time covers the whole run and cannot
    // come out shorter than the duration.
    const auto start = steady_clock::now();
    LoopbackClient client =
        Open(BandwidthHello(kBrokerSends, 1000, c.packet_bytes, c.interval_ms), reply);
    ASSERT_EQ(ResultOf(reply), 0);
    size_t frames = 0;
    uint32_t last_clock_ms = 0;
    while (true) {
      // Only a missing header ends the loop. A stream that breaks off between a header and its
      // payload fails the assertion further down.
      const auto header_bytes = client.Read(kHeaderBytes, kWaitMs);
      if (!header_bytes) break;  // closed after the duration
      morvelta::ByteReader reader(*header_bytes);
      morvelta::StreamFrameHeader header;
      ASSERT_TRUE(morvelta::ReadStreamFrameHeader(reader, header));
      ASSERT_EQ(header.payload_length, c.packet_bytes) << "frame " << frames;
      EXPECT_EQ(header.track, 255);
      const auto payload = client.Read(c.packet_bytes, kWaitMs);
      ASSERT_TRUE(payload.has_value());
      ASSERT_TRUE(header.Matches(*payload)) << "frame " << frames;
      // Equal clocks are fine, as several frames can fall within one millisecond, but the clock
      // must not run backwards.
      EXPECT_GE(header.clock_ms, last_clock_ms);
      EXPECT_LE(header.clock_ms, 1000u);
      last_clock_ms = header.clock_ms;
      ++frames;
    }
    const auto took = steady_clock::now() - start;
    EXPECT_GE(took, milliseconds(1000));
    EXPECT_LT(took, milliseconds(3000));
    EXPECT_GE(frames, c.least_frames);
    EXPECT_LE(frames, c.most_frames);
    const BrokerBandwidthRunSeen run = broker_->BandwidthRuns().back();
    EXPECT_EQ(run.direction, kBrokerSends);
    EXPECT_EQ(run.frames, frames);
    // The broker counts headers as well: a 32-byte packet adds 40 bytes.
    EXPECT_EQ(run.bytes, frames * (kHeaderBytes + c.packet_bytes));
    EXPECT_EQ(run.end, "duration");
  }
}

TEST_F(BrokerBandwidthTest, UpwardCountsWholeFramesUntilTheClientCloses) {
  ASSERT_NO_FATAL_FAILURE(StartBandwidthBroker());
  std::vector<uint8_t> reply;
  LoopbackClient client = Open(BandwidthHello(kClientSends, 1000, 100, 1), reply);
  ASSERT_EQ(ResultOf(reply), 0);
  for (uint32_t i = 0; i < 50; ++i) ASSERT_TRUE(client.Send(UpwardFrame(100, i)));
  // Counted, but marked: a wrong track and a wrong checksum.
  ASSERT_TRUE(client.Send(UpwardFrame(100, 50, 1)));
  ASSERT_TRUE(client.Send(UpwardFrame(100, 51, 255, 1)));
  // Half a frame is not counted.
  const std::vector<uint8_t> last = UpwardFrame(100, 52);
  // The first 60 of 108 bytes, that is the whole header and 52 bytes of payload, so the broker
  // knows the length and still waits for the rest when the client closes.
  ASSERT_TRUE(client.Send(std::span(last).first(60)));
  client.Close();
  const BrokerBandwidthRunSeen run = EndedRun();
  EXPECT_EQ(run.end, "client-closed");
  EXPECT_EQ(run.frames, 52u);
  // 50 good frames and the 2 marked ones, each of 8 + 100 bytes, make 5616.
  EXPECT_EQ(run.bytes, 52u * 108);
  EXPECT_EQ(run.bad_frames, 2u);
  EXPECT_GE(run.last_us, run.first_us);
  EXPECT_GE(run.first_us, 0);
}

TEST_F(BrokerBandwidthTest, UpwardFrameOfAnotherLengthClosesTheConnection) {
  ASSERT_NO_FATAL_FAILURE(StartBandwidthBroker());
  std::vector<uint8_t> reply;
  LoopbackClient client = Open(BandwidthHello(kClientSends, 1000, 100, 1), reply);
  ASSERT_EQ(ResultOf(reply), 0);
  ASSERT_TRUE(client.Send(UpwardFrame(100, 0)));
  // Sound in itself, with a matching checksum, but one byte longer than the 100 that the hello
  // announced. It ends the run and is not counted as a frame.
  ASSERT_TRUE(client.Send(UpwardFrame(101, 1)));
  EXPECT_TRUE(client.ClosedWithoutData(kWaitMs));
  const BrokerBandwidthRunSeen run = EndedRun();
  EXPECT_EQ(run.end, "bad-length");
  EXPECT_EQ(run.frames, 1u);
  EXPECT_EQ(broker_->Report().Counter("bwt-bad-lengths"), 1u);
}

TEST_F(BrokerBandwidthTest, DownwardFrameOfAnotherLengthAfterKGoodOnesThenSilence) {
  ASSERT_NO_FATAL_FAILURE(StartBandwidthBroker({"--bwt-wrong-length", "3"}));
  std::vector<uint8_t> reply;
  LoopbackClient client = Open(BandwidthHello(kBrokerSends, 1000, 64, 1), reply);
  ASSERT_EQ(ResultOf(reply), 0);
  // Three good frames of 72 bytes and the 8-byte header of the fourth, 224 bytes in all; the
  // header is then parsed from offset 216.
  const auto frames = client.Read(3 * (kHeaderBytes + 64) + kHeaderBytes, kWaitMs);
  ASSERT_TRUE(frames.has_value());
  morvelta::ByteReader reader(std::span<const uint8_t>(*frames).subspan(3 * (kHeaderBytes + 64)));
  morvelta::StreamFrameHeader header;
  ASSERT_TRUE(morvelta::ReadStreamFrameHeader(reader, header));
  EXPECT_EQ(header.payload_length, 65);
  // Its payload, then nothing: the connection stays open past the duration.
  ASSERT_TRUE(client.Read(64, kWaitMs).has_value());
  // The header announced 65 bytes, yet nothing follows the 64 just read. 1500 ms of quiet reaches
  // beyond the 1000 ms duration, so the end of the time does not close the connection either.
  EXPECT_TRUE(client.Quiet(1500));
  client.Close();
  const BrokerBandwidthRunSeen run = EndedRun();
  EXPECT_EQ(run.end, "wrong-length");
  EXPECT_EQ(run.frames, 3u);
}

TEST_F(BrokerBandwidthTest, HellosOutsideTheBoundsAreRefused) {
  ASSERT_NO_FATAL_FAILURE(StartBandwidthBroker());
  struct Case {
    const char* what;
    uint32_t duration_ms;
    uint32_t packet_bytes;
    uint32_t interval_ms;
  };
  // The first five rows each break one bound by the smallest step and keep the other values in
  // range, so a refusal points to that bound. The last row breaks the upper bounds together.
  const Case cases[] = {
      {"shorter than the broker serves", 999, 1280, 1},
      {"longer than two minutes", 120001, 1280, 1},
      {"31-byte packets", 1000, 31, 1},
      {"32769-byte packets", 1000, 32769, 1},
      {"an interval above a second", 1000, 1280, 1001},
      {"a huge duration", 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const uint8_t direction : {kClientSends, kBrokerSends}) {
      std::vector<uint8_t> reply;
      LoopbackClient client =
          Open(BandwidthHello(direction, c.duration_ms, c.packet_bytes, c.interval_ms), reply);
      EXPECT_EQ(ResultOf(reply), 3);
      EXPECT_TRUE(client.ClosedWithoutData(kWaitMs));
    }
  }
  // The edges themselves are served.
  std::vector<uint8_t> reply;
  LoopbackClient edge = Open(BandwidthHello(kClientSends, 120000, 32768, 1000), reply);
  EXPECT_EQ(ResultOf(reply), 0);
  edge.Close();
  const kx::testing::BrokerSeen seen = broker_->Report();
  // Six rows in two directions make 12 refused requests; the accepted edge brings the hellos to
  // 13.
  EXPECT_EQ(seen.Counter("bwt-bad-requests"), 2 * std::size(cases));
  EXPECT_EQ(seen.Counter("bwt-hellos"), 2 * std::size(cases) + 1);
}

TEST_F(BrokerBandwidthTest, ABodyThatIsNoBandwidthHelloIsClosedWithoutAReply) {
  ASSERT_NO_FATAL_FAILURE(StartBandwidthBroker());
  std::vector<uint8_t> body = BandwidthHello(kClientSends, 1000, 1280, 1);
  // Cuts off the handshake header so that the body can be changed and wrapped again below. The new
  // header fits the changed body, which leaves the body as the only reason to refuse it.
  body.erase(body.begin(), body.begin() + morvelta::kHandshakeHeaderBytes);
  struct Case {
    const char* what;
    std::vector<uint8_t> body;
  };
  std::vector<uint8_t> direction_two = body;
  direction_two[0] = 2;
  std::vector<uint8_t> name_too_long = body;
  // Byte 13 is the length of the name, behind 13 fixed bytes: one for the direction and four for
  // each of three numbers. One more than the true length points past the end of the body.
  name_too_long[13] = static_cast<uint8_t>(name_too_long[13] + 1);
  std::vector<uint8_t> trailing = body;
  trailing.push_back(0);
  const Case cases[] = {
      {"direction 2", direction_two},
      {"name length past the body", name_too_long},
      {"a byte after the name", trailing},
      {"only the fixed part", std::vector<uint8_t>(body.begin(), body.begin() + 13)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> hello;
    ASSERT_TRUE(morvelta::BuildHandshake(morvelta::kBandwidthTestHandshakeName, 1, c.body, hello));
    LoopbackClient client;
    ASSERT_TRUE(client.Connect(broker_->port()));
    ASSERT_TRUE(client.Send(hello));
    EXPECT_TRUE(client.ClosedWithoutData(kWaitMs));
  }
  // They count as bad hellos in general and not as bandwidth hellos, whose own count stays at 0.
  EXPECT_EQ(broker_->Report().Counter("bad-hellos"), std::size(cases));
  EXPECT_EQ(broker_->BandwidthSummary()->hellos, 0u);
}

TEST_F(BrokerBandwidthTest, TwoConnectionsRunAtOnceAndOneMoreThanTheBoundIsBusy) {
  ASSERT_NO_FATAL_FAILURE(StartBandwidthBroker({"--bwt-connections", "2"}));
  std::vector<uint8_t> reply;
  LoopbackClient up = Open(BandwidthHello(kClientSends, 1000, 1280, 1), reply);
  ASSERT_EQ(ResultOf(reply), 0);
  LoopbackClient down = Open(BandwidthHello(kBrokerSends, 1000, 1280, 1), reply);
  ASSERT_EQ(ResultOf(reply), 0);
  // Both earlier connections are still open, one in each direction, so the bound of two covers the
  // directions together.
  LoopbackClient third = Open(BandwidthHello(kClientSends, 1000, 1280, 1), reply);
  EXPECT_EQ(ResultOf(reply), morvelta::kBandwidthReplyBusy);
  EXPECT_TRUE(third.ClosedWithoutData(kWaitMs));
  // The downward run still delivers its frames after the third client was turned away.
  ASSERT_TRUE(down.Read(kHeaderBytes + 1280, kWaitMs).has_value());
  up.Close();
  down.Close();
  ASSERT_TRUE(broker_->WaitBandwidth("ended", 3, kWaitMs));
  // The refused connection counts as open while it is being answered, hence 3 although only two
  // are served.
  EXPECT_EQ(broker_->BandwidthSummary()->max_open, 3u);
  EXPECT_EQ(broker_->Report().Counter("bwt-full"), 1u);
}

TEST_F(BrokerBandwidthTest, HeldRepliesGoOutAtTheRelease) {
  ASSERT_NO_FATAL_FAILURE(StartBandwidthBroker({"--bwt-hold", "on"}));
  std::vector<uint8_t> reply;
  LoopbackClient client = Open(BandwidthHello(kClientSends, 1000, 1280, 1), reply, 300);
  EXPECT_TRUE(reply.empty());
  // Makes sure the broker has the hello and is holding its reply before the release is sent; a
  // release that came too early would have nothing to let go.
  ASSERT_TRUE(broker_->WaitBandwidth("held", 1, kWaitMs));
  ASSERT_TRUE(broker_->Do("bwt-release"));
  // The reply arrives late but on the same connection, and it is an ordinary acceptance.
  EXPECT_EQ(ResultOf(client.Read(kBandwidthReplyBytes, kWaitMs).value_or(std::vector<uint8_t>())),
            0);
  EXPECT_EQ(broker_->BandwidthSummary()->held, 0u);
}

}  // namespace
}  // namespace kxbroker::test
