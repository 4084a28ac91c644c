#pragma once

// SplitFrame: cuts one video frame (prefix and compressed frame) into pieces for the send
// slots, each followed by its PieceTrailer. Pieces are `fragment_bytes` long except the last,
// which carries the rest and so can be much longer; when free slots run short the frame is cut
// into fewer, longer pieces so that a few slots stay free for audio and control.
//
// Thread safety: pure functions.

#include <cstdint>
#include <span>
#include <vector>

namespace morvelta {

enum class SplitStatus {
  kOk,
  kBadFragmentSize,  // fragment size 0, or a piece would not fit a stream frame
  kTooFewSlots,      // more pieces than free slots: the sender drops the frame
  kTooLarge,         // the last piece would exceed a stream frame's payload
};

struct SplitPlan {
  SplitStatus status = SplitStatus::kOk;
  size_t count = 0;            // pieces
  size_t last_data_bytes = 0;  // data bytes of the last piece, trailer not counted
};

// The piece count rule: round(length / S), at least 1; when fewer than count + 5 slots are
// free, count = free - 5, but at least 2 and never more than the rounded count; at most 256.
SplitPlan PlanSplit(size_t length, size_t fragment_bytes, size_t free_slots);

// Replaces `pieces` with the pieces of `frame` (data then trailer {count - 1 - i, count - 1,
// frame_number}); `pieces` is left empty unless the answer is kOk.
SplitStatus SplitFrame(std::span<const uint8_t> frame, size_t fragment_bytes, size_t free_slots,
                       uint8_t frame_number, std::vector<std::vector<uint8_t>>& pieces);

}  // namespace morvelta
