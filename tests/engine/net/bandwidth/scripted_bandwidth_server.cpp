/*
 * Runs a scripted TCP server that plays the far end of a bandwidth test. An accept loop gives each
 * connection its own thread, which reads the hello, picks a reply from the script, and on
 * acceptance counts incoming frames or sends paced ones. Each thread fills a private record
 * without locking and publishes it under the mutex once its socket is closed; the wait methods
 * sleep on the condition variable that this signals.
 */
#include "tests/engine/net/bandwidth/scripted_bandwidth_server.h"

#include <algorithm>

#include "engine/core/wire/byte_reader.h"
#include "engine/core/wire/byte_writer.h"
#include "engine/net/core/handshake_io.h"
#include "engine/net/handshake/handshake_constants.h"
#include "engine/net/handshake/handshake_message.h"
#include "engine/net/socket/socket_constants.h"
#include "engine/net/stream/stream_constants.h"
#include "engine/net/stream/stream_frame_header.h"

namespace morvelta::testing {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

constexpr uint32_t kHelloWaitMs = 5000;
// The longest a client may leave an upward connection idle before the server gives up.
constexpr uint32_t kIdleLimitMs = 30000;
constexpr uint32_t kSendLimitMs = 5000;

// The header is computed from the real payload and only then gets the announced length, so a frame
// can lie about its size while its other fields still describe the bytes sent. The filler depends
// on the index alone: frame index 100 gives 3107, stored as 35.
std::vector<uint8_t> Frame(uint32_t payload_bytes, uint32_t clock_ms, uint16_t announced) {
  std::vector<uint8_t> frame(kStreamFrameHeaderBytes + payload_bytes);
  for (size_t i = kStreamFrameHeaderBytes; i < frame.size(); ++i) {
    frame[i] = static_cast<uint8_t>(i * 31 + 7);
  }
  StreamFrameHeader header;
  StreamFrameHeader::ForPayload(
      std::span<const uint8_t>(frame.data() + kStreamFrameHeaderBytes, payload_bytes), clock_ms,
      kStreamControlTrack, header);
  header.payload_length = announced;
  ByteWriter writer(std::span<uint8_t>(frame.data(), kStreamFrameHeaderBytes));
  WriteStreamFrameHeader(header, writer);
  return frame;
}

}  // namespace

ScriptedBandwidthServer::ScriptedBandwidthServer(BandwidthScript script)
    : script_(std::move(script)) {}

ScriptedBandwidthServer::~ScriptedBandwidthServer() { Stop(); }

bool ScriptedBandwidthServer::Start() {
  if (!listener_.Listen("127.0.0.1", 0, 0, false)) return false;
  port_ = static_cast<uint16_t>(std::stoul(listener_.LocalPort()));
  accept_thread_ = std::thread(&ScriptedBandwidthServer::AcceptLoop, this);
  return true;
}

// The flag is set and the known sockets are closed under one lock, so a connection being accepted
// is either closed here or dropped by AcceptLoop. The accept thread is joined before threads_ is
// taken, since it could still add to it. The connection threads are joined without the lock
// because Serve needs it to finish. Later calls return at once, and the flag is never reset.
void ScriptedBandwidthServer::Stop() {
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    stopping_ = true;
    for (const auto& socket : sockets_) CloseSocketHandle(*socket);
  }
  CloseSocketHandle(listener_);
  if (accept_thread_.joinable()) accept_thread_.join();
  {
    std::lock_guard lock(mutex_);
    threads.swap(threads_);
  }
  for (auto& thread : threads) thread.join();
}

void ScriptedBandwidthServer::AcceptLoop() {
  for (;;) {
    auto socket = std::make_shared<TcpSocket>();
    uint32_t budget_ms = kUnlimitedBudgetMs;
    const int accepted = socket->Accept(listener_, &budget_ms, true);
    if (accepted == kSocketPending) continue;
    if (accepted != 1) return;
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    sockets_.push_back(socket);
    // Counted before the connection's thread exists, so closed_ cannot overtake accepted_.
    ++accepted_;
    ended_cv_.notify_all();
    threads_.emplace_back(&ScriptedBandwidthServer::Serve, this, socket);
  }
}

void ScriptedBandwidthServer::Serve(std::shared_ptr<TcpSocket> socket) {
  uint32_t budget_ms = kHelloWaitMs;
  std::vector<uint8_t> hello_bytes;
  ServedConnection served;
  if (!ReceiveHandshake(*socket, &budget_ms, hello_bytes) ||
      !ParseBandwidthTestHelloBody(HandshakeBody(hello_bytes), served.hello)) {
    socket->Close();
    std::lock_guard lock(mutex_);
    // Without a valid hello only closed_ rises: WaitForAllClosed sees this connection,
    // WaitForEnded and Ended do not.
    ++closed_;
    ended_cv_.notify_all();
    return;
  }
  // Numbering starts at 1, so with busy_first = 2 hellos 1 and 2 are answered busy and the third
  // goes on to refuse_code or acceptance.
  const int number = ++hellos_;
  const int open = ++open_;
  int seen = max_open_.load();
  // A failed exchange reloads seen. If this thread has 3 and another has just stored 4, the loop
  // ends and keeps the 4.
  while (open > seen && !max_open_.compare_exchange_weak(seen, open)) {
  }

  if (script_.no_reply) {
    HoldUntilClosed(*socket);
  } else {
    if (number <= script_.busy_first) {
      served.reply = kBandwidthReplyBusy;
    } else if (script_.refuse_code >= 0) {
      served.reply = static_cast<uint8_t>(script_.refuse_code);
    }
    if (script_.before_reply) script_.before_reply();
    std::vector<uint8_t> reply;
    budget_ms = kHelloWaitMs;
    if (BuildHandshake(kBandwidthTestHandshakeName, kBandwidthTestHandshakeVersion,
                       BuildBandwidthTestReplyBody(served.reply), reply) &&
        SendHandshake(*socket, reply, &budget_ms) && served.reply == kBandwidthReplyAccepted) {
      if (script_.silent_after_reply) {
        HoldUntilClosed(*socket);
      } else if (served.hello.direction == kBandwidthClientSends) {
        ReadUpward(*socket, served);
      } else {
        SendDownward(*socket, served);
      }
    }
  }
  socket->Close();
  // Lowered before the record is published, so a test that waits for this end and then reconnects
  // does not count the old connection as still open.
  --open_;
  std::lock_guard lock(mutex_);
  ended_.push_back(served);
  ++closed_;
  ended_cv_.notify_all();
}

void ScriptedBandwidthServer::ReadUpward(TcpSocket& socket, ServedConnection& served) {
  std::vector<uint8_t> payload(served.hello.packet_bytes);
  for (;;) {
    uint8_t header_bytes[kStreamFrameHeaderBytes];
    uint32_t budget_ms = kIdleLimitMs;
    if (socket.ReceiveExact(header_bytes, sizeof header_bytes, &budget_ms) !=
        static_cast<int>(sizeof header_bytes)) {
      return;
    }
    ByteReader reader(header_bytes);
    StreamFrameHeader header;
    // A wrong length ends the reading, because the start of the next frame can no longer be
    // trusted. A wrong track or checksum further down only marks the record, and that frame is
    // still counted.
    if (!ReadStreamFrameHeader(reader, header) || header.payload_length != payload.size()) {
      served.frames_sound = false;
      return;
    }
    if (socket.ReceiveExact(payload.data(), static_cast<int>(payload.size()), &budget_ms) !=
        static_cast<int>(payload.size())) {
      return;
    }
    if (header.track != kStreamControlTrack || !header.Matches(payload)) {
      served.frames_sound = false;
    }
    const auto now = steady_clock::now();
    if (served.frames == 0) served.first_frame = now;
    served.last_frame = now;
    ++served.frames;
    served.bytes += kStreamFrameHeaderBytes + payload.size();
  }
}

void ScriptedBandwidthServer::SendDownward(TcpSocket& socket, ServedConnection& served) {
  const uint32_t packet = served.hello.packet_bytes;
  if (packet > kMaxStreamPayloadBytes) return;
  const auto start = steady_clock::now();
  const auto end = start + milliseconds(served.hello.duration_ms);
  auto next = start;
  for (;;) {
    const auto now = steady_clock::now();
    if (now >= end) break;
    // frames holds the good frames sent so far: a value of 3 makes the fourth frame wrong, 0 the
    // very first. The wrong frame is not added to the totals.
    const bool wrong = script_.wrong_length_after >= 0 &&
                       served.frames == static_cast<uint64_t>(script_.wrong_length_after);
    const auto clock_ms =
        static_cast<uint32_t>(std::chrono::duration_cast<milliseconds>(now - start).count());
    const std::vector<uint8_t> frame =
        Frame(packet, clock_ms, static_cast<uint16_t>(wrong ? packet + 1 : packet));
    uint32_t budget_ms = kSendLimitMs;
    const int length = static_cast<int>(frame.size());
    if (socket.SendAll(frame.data(), length, &budget_ms, false) != length) return;
    if (wrong) {
      HoldUntilClosed(socket);
      return;
    }
    if (served.frames == 0) served.first_frame = now;
    served.last_frame = now;
    ++served.frames;
    served.bytes += frame.size();
    if (served.hello.interval_ms != 0) {
      // Deadlines advance from the start time, not from the last send, so delays do not add up;
      // after a late send the sleep returns at once until the schedule is caught up. With an
      // interval of 20 ms and a duration of 100 ms, frames are due at 0, 20, 40, 60 and 80. An
      // interval of 0 sends without pausing.
      next += milliseconds(served.hello.interval_ms);
      std::this_thread::sleep_until(next);
    }
  }
}

// Incoming data is read and discarded, so that the end of the connection behind it can be noticed.
// Each arrival renews the idle limit.
void ScriptedBandwidthServer::HoldUntilClosed(TcpSocket& socket) {
  uint8_t sink[4096];
  for (;;) {
    uint32_t budget_ms = kIdleLimitMs;
    if (socket.WaitReadable(&budget_ms) != 1) return;
    if (socket.ReceiveRaw(sink, sizeof sink) <= 0) return;
  }
}

bool ScriptedBandwidthServer::WaitForEnded(size_t count, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return ended_cv_.wait_for(lock, timeout, [&] { return ended_.size() >= count; });
}

bool ScriptedBandwidthServer::WaitForAllClosed(size_t accepted, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  // The minimum count matters: before any connection arrives both counters are 0 and would already
  // be equal.
  return ended_cv_.wait_for(lock, timeout,
                            [&] { return accepted_ >= accepted && closed_ == accepted_; });
}

std::vector<ServedConnection> ScriptedBandwidthServer::Ended() const {
  std::lock_guard lock(mutex_);
  return ended_;
}

}  // namespace morvelta::testing
