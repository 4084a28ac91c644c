#include "engine/net/bandwidth/packet_sender.h"

#include <algorithm>
#include <limits>
#include <vector>

#include "engine/core/wire/byte_writer.h"
#include "engine/net/bandwidth/bandwidth_constants.h"
#include "engine/net/bandwidth/filler_block.h"
#include "engine/net/socket/socket_constants.h"
#include "engine/net/stream/stream_constants.h"
#include "engine/net/stream/stream_frame_header.h"

namespace morvelta {
namespace {

int32_t ClampToI32(int64_t value) {
  return static_cast<int32_t>(std::clamp<int64_t>(value, std::numeric_limits<int32_t>::min(),
                                                  std::numeric_limits<int32_t>::max()));
}

}  // namespace

PacketSender::PacketSender(std::shared_ptr<Socket> socket, PacketPlan plan,
                           std::shared_ptr<DirectionCounters> counters,
                           std::shared_ptr<PacketThreadLink> link,
                           std::shared_ptr<CancelSignal> cancel)
    : socket_(std::move(socket)),
      plan_(plan),
      counters_(std::move(counters)),
      link_(std::move(link)),
      cancel_(std::move(cancel)) {}

uint64_t PacketSender::TargetRate(uint32_t interval_ms, uint32_t packet_bytes) {
  if (interval_ms == 0) return 0;
  return static_cast<uint64_t>((1000.0 / interval_ms) * packet_bytes);
}

uint64_t PacketSender::AverageRate(uint64_t bytes, uint64_t elapsed_ms) {
  // 64 bits: bytes x 1000 passes 2^32 after 4.3 MB, a few seconds into a network test.
  const uint64_t elapsed = std::max<uint64_t>(elapsed_ms, 1);
  return (bytes * 1000 + (elapsed + 1) / 2) / elapsed;
}

void PacketSender::Run() {
  RaisePacketThreadPriority();
  Loop();
  counters_->running.store(false, std::memory_order_release);
}

void PacketSender::Loop() {
  std::vector<uint8_t> frame(kStreamFrameHeaderBytes + plan_.packet_bytes);
  const std::span<uint8_t> payload(frame.data() + kStreamFrameHeaderBytes, plan_.packet_bytes);
  FillWithFiller(payload);
  StreamFrameHeader header;
  if (!StreamFrameHeader::ForPayload(payload, 0, kBwtPacketTrack, header)) return;
  const std::span<uint8_t> header_bytes(frame.data(), kStreamFrameHeaderBytes);

  const uint64_t target_rate = TargetRate(plan_.interval_ms, plan_.packet_bytes);
  const int frame_bytes = static_cast<int>(frame.size());
  uint32_t first_send_ms = 0;
  if (!link_->NowMs(first_send_ms)) return;
  // Elapsed: ms since the first send, read from the clock, so that time spent outside the
  // sends and sleeps (a sleep that overran, a busy machine) still counts against the duration
  // and the average rate. Send time: what the sends and the pacing sleeps took.
  uint64_t elapsed_ms = 0;
  uint64_t send_time_ms = 0;
  uint64_t bytes = 0;
  uint64_t first_elapsed_ms = 0;
  bool first = true;
  while (elapsed_ms < plan_.duration_ms && !cancel_->cancelled()) {
    const auto packet_clock = static_cast<uint32_t>(elapsed_ms);
    header.clock_ms = packet_clock;
    ByteWriter header_writer(header_bytes);
    if (!WriteStreamFrameHeader(header, header_writer)) return;
    uint32_t before_ms = 0;
    if (!link_->NowMs(before_ms)) return;
    uint32_t budget_ms = kUnlimitedBudgetMs;
    const int sent = socket_->SendAll(frame.data(), frame_bytes, &budget_ms, false);
    uint32_t after_ms = 0;
    if (sent != frame_bytes || !link_->NowMs(after_ms)) return;
    send_time_ms += kx::ElapsedMs(after_ms, before_ms);
    elapsed_ms = kx::ElapsedMs(after_ms, first_send_ms);
    bytes += static_cast<uint64_t>(frame_bytes);
    counters_->bytes.store(bytes, std::memory_order_relaxed);
    counters_->time_ms.store(send_time_ms, std::memory_order_relaxed);

    if (first) {
      first_elapsed_ms = elapsed_ms;
      first = false;
    } else {
      // How much longer this send took than the first one.
      const int32_t delay_ms = ClampToI32(static_cast<int64_t>(elapsed_ms) - packet_clock -
                                          static_cast<int64_t>(first_elapsed_ms));
      counters_->NoteDelay(delay_ms);
      link_->SendDelay(static_cast<uint32_t>(elapsed_ms), delay_ms);
    }

    // Above the target, the rest of the interval is slept; below it (a sleep overran) the
    // next packet goes at once.
    const uint64_t since_packet_ms = elapsed_ms - packet_clock;
    if (target_rate != 0 && AverageRate(bytes, elapsed_ms) > target_rate &&
        since_packet_ms < plan_.interval_ms) {
      const uint64_t rest_ms = plan_.interval_ms - since_packet_ms;
      uint32_t slept_from_ms = 0;
      uint32_t slept_to_ms = 0;
      if (!link_->NowMs(slept_from_ms) || cancel_->SleepFor(std::chrono::milliseconds(rest_ms)) ||
          !link_->NowMs(slept_to_ms)) {
        return;
      }
      send_time_ms += kx::ElapsedMs(slept_to_ms, slept_from_ms);
      elapsed_ms = kx::ElapsedMs(slept_to_ms, first_send_ms);
      counters_->time_ms.store(send_time_ms, std::memory_order_relaxed);
    }
  }
}

}  // namespace morvelta
