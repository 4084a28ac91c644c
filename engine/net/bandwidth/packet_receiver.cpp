/*
 * Reads frames of one fixed length until the time budget is used up, measuring bytes, time and
 * each frame's delay. Run wraps Loop so that the running mark is cleared whichever way Loop
 * returns. Loop reads header and payload in turn through ReadExact, which alone advances
 * elapsed_ms_ and publishes bytes and time; delays are therefore taken on the summed read time,
 * not on the clock itself.
 */
#include "engine/net/bandwidth/packet_receiver.h"

#include <algorithm>
#include <cerrno>
#include <limits>
#include <vector>

#include "engine/core/wire/byte_reader.h"
#include "engine/net/bandwidth/bandwidth_constants.h"
#include "engine/net/stream/stream_constants.h"
#include "engine/net/stream/stream_frame_header.h"

namespace morvelta {
namespace {

// Saturates instead of wrapping, since the difference includes a clock value taken from the wire.
int32_t ClampToI32(int64_t value) {
  return static_cast<int32_t>(std::clamp<int64_t>(value, std::numeric_limits<int32_t>::min(),
                                                  std::numeric_limits<int32_t>::max()));
}

}  // namespace

PacketReceiver::PacketReceiver(std::shared_ptr<Socket> socket, PacketPlan plan,
                               std::shared_ptr<DirectionCounters> counters,
                               std::shared_ptr<PacketThreadLink> link,
                               std::shared_ptr<CancelSignal> cancel)
    : socket_(std::move(socket)),
      plan_(plan),
      counters_(std::move(counters)),
      link_(std::move(link)),
      cancel_(std::move(cancel)) {}

void PacketReceiver::Run() {
  RaisePacketThreadPriority();
  Loop();
  counters_->running.store(false, std::memory_order_release);
}

void PacketReceiver::Loop() {
  // The division drops a part of a second: 10500 ms counts as 10 s.
  budget_ms_ = static_cast<uint64_t>(plan_.duration_ms / 1000) * kBwtReceiveMsPerSecond;
  uint32_t first_wait_ms = static_cast<uint32_t>(std::min<uint64_t>(budget_ms_, 0xFFFFFFFEu));
  // This wait for the first data is not added to elapsed_ms_, so a server that is slow to start
  // does not lower the measured rate.
  if (socket_->WaitReadable(&first_wait_ms) != 1) return;

  std::vector<uint8_t> frame(kStreamFrameHeaderBytes + plan_.packet_bytes);
  const std::span<uint8_t> header_bytes(frame.data(), kStreamFrameHeaderBytes);
  const std::span<uint8_t> payload(frame.data() + kStreamFrameHeaderBytes, plan_.packet_bytes);
  bool first = true;
  int64_t baseline_ms = 0;
  while (elapsed_ms_ < budget_ms_ && !cancel_->cancelled()) {
    if (!ReadExact(header_bytes)) return;
    ByteReader reader(header_bytes);
    StreamFrameHeader header;
    // Checksum and track are not checked: only the length decides what is read next.
    if (!ReadStreamFrameHeader(reader, header) || header.payload_length != plan_.packet_bytes) {
      return;
    }
    if (!ReadExact(payload)) return;
    if (first) {
      // With the first frame complete at 30 ms the baseline is 20; a later frame with clock 100,
      // complete at 135 ms, has a delay of 135 - 20 - 100 = 15 ms.
      baseline_ms = static_cast<int64_t>(elapsed_ms_) - kBwtReceiveBaselineMs;
      first = false;
    } else {
      const int32_t delay_ms =
          ClampToI32(static_cast<int64_t>(elapsed_ms_) - baseline_ms - header.clock_ms);
      counters_->NoteDelay(delay_ms);
      link_->ReceiveDelay(static_cast<uint32_t>(elapsed_ms_), delay_ms);
    }
  }
}

bool PacketReceiver::ReadExact(std::span<uint8_t> into) {
  size_t got = 0;
  while (got < into.size()) {
    if (elapsed_ms_ >= budget_ms_) return false;
    uint32_t before_ms = 0;
    if (!link_->NowMs(before_ms)) return false;
    // The check at the top of the loop keeps this difference above zero; unsigned, it would
    // otherwise wrap to a huge wait.
    uint32_t wait_ms = static_cast<uint32_t>(budget_ms_ - elapsed_ms_);
    const int readable = socket_->WaitReadable(&wait_ms);
    int n = -1;
    int error = 0;
    if (readable == 1) {
      n = socket_->ReceiveRaw(into.data() + got, static_cast<int>(into.size() - got));
      // Saved at once, because the clock call below may change errno.
      error = errno;
    }
    uint32_t after_ms = 0;
    if (!link_->NowMs(after_ms)) return false;
    const uint32_t took_ms = kx::ElapsedMs(after_ms, before_ms);
    elapsed_ms_ += took_ms;
    // Counted and published before the failure checks, so a partly read frame and the time of a
    // failed wait are still in the totals.
    if (n > 0) bytes_ += static_cast<uint64_t>(n);
    counters_->bytes.store(bytes_, std::memory_order_relaxed);
    counters_->time_ms.store(elapsed_ms_, std::memory_order_relaxed);
    if (readable != 1) return false;
    if (n == 0) return false;  // the server closed
    if (n < 0) {
      // Not a failure, only no data this time; the time spent is already counted, so retries draw
      // on the same budget.
      if (error == EAGAIN || error == EWOULDBLOCK || error == EINTR) continue;
      return false;
    }
    got += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace morvelta
