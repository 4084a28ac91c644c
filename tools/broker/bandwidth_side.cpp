/*
 * Serves one bandwidth test per connection: it reads the client's hello, settles the answer, sends
 * the reply and then either counts the frames coming in or writes paced frames out. Serve makes
 * the decision and opens a run, Answer carries it out, and ReadUpward or SendDownward moves the
 * packets. How the connection ended travels back up as a short word, which Serve hands to the run
 * when closing it. Connections served at the same time share the atomic count of active ones.
 */
#include "tools/broker/bandwidth_side.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <span>

#include "engine/core/wire/byte_reader.h"
#include "engine/core/wire/byte_writer.h"
#include "engine/net/handshake/bandwidth_hello.h"
#include "engine/net/handshake/handshake_constants.h"
#include "engine/net/handshake/handshake_header.h"
#include "engine/net/handshake/handshake_message.h"
#include "engine/net/stream/stream_constants.h"
#include "engine/net/stream/stream_frame_header.h"
#include "tools/broker/bandwidth_constants.h"
#include "tools/broker/broker_constants.h"

namespace kxbroker {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// The track the packets travel on.
constexpr uint8_t kPacketTrack = 255;
// What a client may send where the broker does not read, in one go.
constexpr size_t kMaxStrayBytesPerWake = 65536;
// A wait looks at the stop flag at least this often.
constexpr auto kMaxWaitSlice = milliseconds(1000);

// Holds the count of connections served while one is.
class ActiveSlot {
 public:
  ActiveSlot(std::atomic<size_t>& active, size_t limit) : active_(active) {
    // fetch_add returns the count before this connection: with a limit of 2, the third one sees 2
    // and is not taken. The count is raised even then, so the destructor can lower it without
    // asking.
    taken_ = active_.fetch_add(1) < limit;
  }
  ~ActiveSlot() { active_.fetch_sub(1); }
  ActiveSlot(const ActiveSlot&) = delete;
  ActiveSlot& operator=(const ActiveSlot&) = delete;
  bool taken() const { return taken_; }

 private:
  std::atomic<size_t>& active_;
  bool taken_ = false;
};

const char* Failed(const StreamConnection& connection) {
  return connection.IsShutdown() ? "stopped" : "error";
}

// Until the client closes (then `closed`), the broker stops or `until` passes; what the client
// sends meanwhile is thrown away.
const char* HoldUntilClosed(StreamConnection& connection, SteadyTime until, const char* closed) {
  while (true) {
    // Rounded up, so that the last 0.4 ms count as 1 ms; rounded down they would be 0 and end the
    // wait early.
    const auto left = std::chrono::ceil<milliseconds>(until - Clock::now());
    if (left.count() <= 0) return "overrun";
    const int ready =
        connection.WaitReadable(-1, static_cast<int>(std::min(left, kMaxWaitSlice).count()));
    if (ready < 0) return Failed(connection);
    if (ready == 1 && !connection.Discard(kMaxStrayBytesPerWake)) return closed;
  }
}

// Waits until `until` to the microsecond while watching the client: 0 the time came, 1 the
// client sent something or closed, -1 an error or a stop.
int WaitPeerUntil(StreamConnection& connection, SteadyTime until) {
  while (true) {
    if (connection.IsShutdown()) return -1;
    const auto left = until - Clock::now();
    if (left.count() <= 0) return 0;
    // With 1.5 s left the first slice is 1 s, the next 500000000 ns. Nanoseconds keep the pacing
    // finer than the milliseconds of HoldUntilClosed.
    const auto slice = std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::min<Clock::duration>(left, kMaxWaitSlice));
    timespec timeout{static_cast<time_t>(slice.count() / 1000000000),
                     static_cast<long>(slice.count() % 1000000000)};
    // POLLRDHUP also reports a client that has shut down only its sending half. Errors and
    // hang-ups are reported unasked, so a positive result need not mean there are bytes to read.
    pollfd entry{connection.fd(), POLLIN | POLLRDHUP, 0};
    const int n = ::ppoll(&entry, 1, &timeout, nullptr);
    // A signal is no error: the loop goes round and works out the remaining time afresh.
    if (n < 0 && errno != EINTR) return -1;
    if (n > 0) return connection.IsShutdown() ? -1 : 1;
  }
}

// Bytes without visible structure, the same on every run.
void FillPayload(std::span<uint8_t> payload) {
  // The state must not start at zero: shifts and XORs would keep it there and every byte would be
  // 0.
  uint32_t state = 0x2545F491;
  for (uint8_t& byte : payload) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    byte = static_cast<uint8_t>(state >> 24);
  }
}

uint32_t MsSince(Clock::time_point start) {
  return static_cast<uint32_t>(
      std::chrono::duration_cast<milliseconds>(Clock::now() - start).count());
}

}  // namespace

BandwidthSide::BandwidthSide(BandwidthAnswers& answers, BandwidthRuns& runs, BrokerReport& report,
                             const BandwidthOptions& options)
    : answers_(answers),
      runs_(runs),
      report_(report),
      max_connections_(options.max_connections),
      min_duration_ms_(options.min_duration_ms) {}

// Both ends of each range are allowed, and an interval of 0 passes. ReadUpward and SendDownward
// size their buffers by the packet size without checking it again, so this has to come first.
bool BandwidthSide::WithinBounds(const morvelta::BandwidthTestHello& hello) const {
  return hello.duration_ms >= min_duration_ms_ && hello.duration_ms <= kBandwidthMaxDurationMs &&
         hello.packet_bytes >= kBandwidthMinPacketBytes &&
         hello.packet_bytes <= kBandwidthMaxPacketBytes &&
         hello.interval_ms <= kBandwidthMaxIntervalMs;
}

void BandwidthSide::Serve(std::shared_ptr<StreamConnection> connection,
                          std::vector<uint8_t> handshake, const ConnectionInfo& /*info*/) {
  morvelta::HandshakeHeader header;
  morvelta::BandwidthTestHello hello;
  // A hello that cannot be parsed gets no reply and opens no run; it leaves just a count in the
  // report.
  if (!morvelta::DecodeHandshakeHeader(handshake, header) ||
      !morvelta::ParseBandwidthTestHelloBody(morvelta::HandshakeBody(handshake), hello)) {
    report_.Count(kCounterBadHellos);
    return;
  }
  report_.Count(kCounterBandwidthHellos);
  // Held until Serve returns, so a connection being refused also counts against the limit while it
  // is answered.
  const ActiveSlot slot(active_, max_connections_);
  BandwidthDecision decision;
  // Bounds come before the limit: a bad hello is told so even when the broker is full. Next is
  // called just for hellos that pass both tests, so the others take no turn from the prepared
  // answers.
  if (!WithinBounds(hello)) {
    decision.result = kBandwidthReplyBadRequest;
    report_.Count(kCounterBandwidthBadRequests);
  } else if (!slot.taken()) {
    decision.result = kBandwidthReplyBusy;
    report_.Count(kCounterBandwidthFull);
  } else {
    decision = answers_.Next();
  }
  const auto run =
      runs_.Open(hello, header.version, FormatBandwidthReply(decision.reply, decision.result));
  // Answer runs to its end before End is entered, so the run stays open for the whole exchange.
  runs_.End(*run, Answer(*connection, *run, decision));
}

const char* BandwidthSide::Answer(StreamConnection& connection, BandwidthRun& run,
                                  const BandwidthDecision& decision) {
  const char* end = nullptr;
  // The hold comes before the other choices, so a held answer may still turn out silent, busy or
  // refused once it is released.
  if (decision.hold && !WaitForRelease(connection, decision, end)) return end;
  if (!decision.reply) return HoldUntilClosed(connection, DeadlineIn(kSilentHoldMs), "silent");
  std::vector<uint8_t> reply;
  if (!morvelta::BuildHandshake(morvelta::kBandwidthTestHandshakeName,
                                morvelta::kBandwidthTestHandshakeVersion,
                                morvelta::BuildBandwidthTestReplyBody(decision.result), reply)) {
    return "error";
  }
  if (!connection.WriteAll(reply, DeadlineIn(kWriteTimeoutMs))) return "write-failed";
  // The result byte has been sent by now; busy and refused differ just in the word the run ends
  // with, and no packets follow either.
  if (decision.result == kBandwidthReplyBusy) return "busy";
  if (decision.result != kBandwidthReplyAccepted) return "refused";
  if (decision.silent_after_reply) {
    return HoldUntilClosed(connection, DeadlineIn(kSilentHoldMs), "silent");
  }
  if (run.hello.direction == morvelta::kBandwidthClientSends) return ReadUpward(connection, run);
  return SendDownward(connection, run, decision);
}

bool BandwidthSide::WaitForRelease(StreamConnection& connection, const BandwidthDecision& decision,
                                   const char*& end) {
  runs_.Hold(true);
  const SteadyTime until = DeadlineIn(kSilentHoldMs);
  end = nullptr;
  // The release is looked at before the clock and before any wait, so one that is already there
  // passes at once. Every way out leads through Hold(false) below, which keeps the two Hold calls
  // paired.
  while (end == nullptr && !answers_.Released(decision)) {
    if (Clock::now() >= until) {
      end = "overrun";
      break;
    }
    // Nothing wakes this wait on a release, so the poll time bounds how late one is noticed. Stray
    // bytes are dropped and the wait goes on.
    const int ready = connection.WaitReadable(-1, kBandwidthHoldPollMs);
    if (ready < 0) {
      end = Failed(connection);
    } else if (ready == 1 && !connection.Discard(kMaxStrayBytesPerWake)) {
      end = "client-closed";
    }
  }
  runs_.Hold(false);
  return end == nullptr;
}

const char* BandwidthSide::ReadUpward(StreamConnection& connection, BandwidthRun& run) {
  const size_t packet = run.hello.packet_bytes;
  const size_t frame_bytes = morvelta::kStreamFrameHeaderBytes + packet;
  // Bounded by the hello's checked packet size: a part frame and a whole chunk fit.
  std::vector<uint8_t> buffer(kBandwidthReadChunkBytes + frame_bytes);
  // Bytes at the front of the buffer not yet used up. Before each read they are fewer than one
  // frame, so at least kBandwidthReadChunkBytes are free behind them and the read is never given
  // an empty span.
  size_t held = 0;
  const SteadyTime overrun =
      run.started + milliseconds(run.hello.duration_ms) + milliseconds(kBandwidthOverrunMs);
  while (true) {
    // The idle limit starts anew with each read, while the overrun limit stays fixed; the nearer
    // one applies.
    const SteadyTime deadline = std::min(overrun, DeadlineIn(kBandwidthIdleMs));
    const int n = connection.ReadSome(std::span(buffer).subspan(held), deadline);
    if (n == 0) return "client-closed";
    if (n < 0) {
      if (connection.IsShutdown()) return "stopped";
      // A negative result does not say why, so the clock decides. Overrun is tested first, because
      // when it was the nearer limit both tests would hold.
      const SteadyTime now = Clock::now();
      if (now >= overrun) return "overrun";
      return now >= deadline ? "idle" : "error";
    }
    held += static_cast<size_t>(n);
    const Clock::time_point at = Clock::now();
    size_t position = 0;
    while (held - position >= morvelta::kStreamFrameHeaderBytes) {
      morvelta::ByteReader reader(
          std::span<const uint8_t>(buffer).subspan(position, morvelta::kStreamFrameHeaderBytes));
      morvelta::StreamFrameHeader header;
      // The length is all there is to find the next frame by: another one ends the reading.
      if (!morvelta::ReadStreamFrameHeader(reader, header) || header.payload_length != packet) {
        report_.Count(kCounterBandwidthBadLengths);
        return "bad-length";
      }
      if (held - position < frame_bytes) break;
      const auto payload = std::span<const uint8_t>(buffer).subspan(
          position + morvelta::kStreamFrameHeaderBytes, packet);
      // A wrong track or checksum leaves the length usable, so reading goes on. Such a frame is
      // counted as bad and, below, as a frame too.
      if (header.track != kPacketTrack || !header.Matches(payload)) {
        run.CountBadFrame();
        report_.Count(kCounterBandwidthBadFrames);
      }
      run.CountFrame(frame_bytes, at);
      position += frame_bytes;
    }
    // With frames of 100 bytes and 250 held, position is 200: the last 50 move to the front and
    // held becomes 50. The two ranges may overlap, hence memmove.
    std::memmove(buffer.data(), buffer.data() + position, held - position);
    held -= position;
  }
}

const char* BandwidthSide::SendDownward(StreamConnection& connection, BandwidthRun& run,
                                        const BandwidthDecision& decision) {
  const uint32_t packet = run.hello.packet_bytes;
  std::vector<uint8_t> frame(morvelta::kStreamFrameHeaderBytes + packet);
  const std::span<uint8_t> header_bytes(frame.data(), morvelta::kStreamFrameHeaderBytes);
  const std::span<uint8_t> payload(frame.data() + morvelta::kStreamFrameHeaderBytes, packet);
  FillPayload(payload);
  morvelta::StreamFrameHeader header;
  // The payload stays the same for the whole run, so this is done once; the loop changes just the
  // length and the clock.
  if (!morvelta::StreamFrameHeader::ForPayload(payload, 0, kPacketTrack, header)) return "error";

  const milliseconds interval(run.hello.interval_ms);
  const Clock::time_point start = Clock::now();
  const Clock::time_point end = start + milliseconds(run.hello.duration_ms);
  Clock::time_point next = start;
  uint64_t sent = 0;
  while (Clock::now() < end) {
    // A negative setting turns this off. With 3, the frames numbered 0, 1 and 2 are good and the
    // fourth is wrong; with 0 the first one is.
    const bool wrong = decision.wrong_length_after >= 0 &&
                       sent == static_cast<uint64_t>(decision.wrong_length_after);
    // The payload stays what it is; a wrong frame only announces one byte more.
    header.payload_length = static_cast<uint16_t>(wrong ? packet + 1 : packet);
    header.clock_ms = MsSince(start);
    // header_bytes is a view of the front of frame, so writing the header here updates the frame
    // sent below.
    morvelta::ByteWriter writer(header_bytes);
    if (!morvelta::WriteStreamFrameHeader(header, writer)) return "error";
    if (!connection.WriteAll(frame, DeadlineIn(kWriteTimeoutMs))) {
      return connection.IsShutdown() ? "stopped" : "write-failed";
    }
    // The wrong frame is not counted in the run, and no frame follows it; the client is given
    // until past the planned end to close.
    if (wrong) {
      return HoldUntilClosed(connection, end + milliseconds(kBandwidthOverrunMs), "wrong-length");
    }
    run.CountFrame(frame.size(), Clock::now());
    ++sent;
    // Back to back, the client is not watched between frames; its leaving shows as a failed write.
    if (interval.count() == 0) continue;
    // One frame per interval from the start: a late frame is followed at once by the next.
    next += interval;
    while (true) {
      // Capped at the end: with 50 ms and an interval of 20, frames are due at 0, 20 and 40, and
      // the last wait stops at 50 rather than 60.
      const int ready = WaitPeerUntil(connection, std::min(next, end));
      if (ready == 0) break;
      if (ready < 0) return Failed(connection);
      // The client never writes here: a close, or bytes to throw away.
      if (!connection.Discard(kMaxStrayBytesPerWake)) return "client-closed";
    }
  }
  return "duration";
}

}  // namespace kxbroker
