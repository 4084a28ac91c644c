/*
 * Planning is kept apart from copying: PlanSplit works on sizes alone, and SplitFrame allocates
 * and copies only once the plan is kOk. Both must use the same fragment size, since a piece's
 * offset in the frame is its index times that size.
 */
#include "engine/media/packet/split_frame.h"

#include <algorithm>

#include "engine/core/wire/byte_writer.h"
#include "engine/media/packet/media_packet_types.h"
#include "engine/media/packet/piece_trailer.h"

namespace morvelta {

namespace {

constexpr size_t kMaxPieceDataBytes = kMaxStreamPayloadBytes - kPieceTrailerBytes;

}  // namespace

SplitPlan PlanSplit(size_t length, size_t fragment_bytes, size_t free_slots) {
  SplitPlan plan;
  if (fragment_bytes == 0 || fragment_bytes > kMaxPieceDataBytes) {
    plan.status = SplitStatus::kBadFragmentSize;
    return plan;
  }
  // (length + S / 2) / S, written so that no length can wrap the sum.
  size_t count =
      length / fragment_bytes + (length % fragment_bytes + fragment_bytes / 2) / fragment_bytes;
  // An empty frame still makes one piece, trailer only. At 1200 bytes a fragment, 2900 bytes round
  // to 2 pieces (the last 1700) and 3000 to 3 (the last 600).
  count = std::max<size_t>(count, 1);
  if (free_slots < count + kReservedSendSlots) {
    // With 12,000 bytes at 1200 and 12 free slots, the rounded 10 becomes 7 and the last piece
    // carries 4800.
    const size_t wanted = free_slots > kReservedSendSlots ? free_slots - kReservedSendSlots : 0;
    count = std::min(std::max<size_t>(wanted, 2), count);
  }
  // Capped before the last piece is sized, which also keeps count - 1 within a trailer byte.
  count = std::min(count, kMaxPiecesPerFrame);
  plan.count = count;
  plan.last_data_bytes = length - (count - 1) * fragment_bytes;
  if (count > free_slots) {
    plan.status = SplitStatus::kTooFewSlots;
  } else if (plan.last_data_bytes > kMaxPieceDataBytes) {
    plan.status = SplitStatus::kTooLarge;
  }
  return plan;
}

SplitStatus SplitFrame(std::span<const uint8_t> frame, size_t fragment_bytes, size_t free_slots,
                       uint8_t frame_number, std::vector<std::vector<uint8_t>>& pieces) {
  pieces.clear();
  const SplitPlan plan = PlanSplit(frame.size(), fragment_bytes, free_slots);
  if (plan.status != SplitStatus::kOk) return plan.status;
  pieces.resize(plan.count);
  const uint8_t last_index = static_cast<uint8_t>(plan.count - 1);
  for (size_t i = 0; i < plan.count; ++i) {
    const size_t data_bytes = i + 1 == plan.count ? plan.last_data_bytes : fragment_bytes;
    std::vector<uint8_t>& piece = pieces[i];
    piece.reserve(data_bytes + kPieceTrailerBytes);
    ByteWriter writer(piece);
    writer.WriteBytes(frame.subspan(i * fragment_bytes, data_bytes));
    // Three pieces count down 2, 1, 0 beside a constant 2.
    WritePieceTrailer({static_cast<uint8_t>(last_index - i), last_index, frame_number}, writer);
  }
  return SplitStatus::kOk;
}

}  // namespace morvelta
