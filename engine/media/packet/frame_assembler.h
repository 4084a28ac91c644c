#pragma once

// FrameAssembler: rebuilds video frames from the pieces of one receive stream. It starts
// broken and drops everything until the first piece of a key frame; any gap breaks it again:
// a frame number that does not follow the previous one, a first piece while the previous frame
// is unfinished, or a later piece whose still-to-come count, piece count or frame number does
// not fit the frame being built. Nothing in a piece is trusted as a size: the frame is capped
// at the decoder's input area and Take copies only into the space it is given.
//
// Thread safety: owned by its receive thread; one thread at a time.

#include <cstddef>
#include <cstdint>
#include <span>

#include "engine/media/packet/bit_buffer.h"
#include "engine/media/packet/media_packet_types.h"

namespace morvelta {

class FrameAssembler {
 public:
  // Answers of Take.
  static constexpr int kTakeOk = 0;
  static constexpr int kTakeNotReady = -1;
  // The frame was complete but longer than the destination; it is dropped, nothing copied.
  static constexpr int kTakeTooLarge = -2;
  // Take always reports this kind; the real kind is in the compressed frame's header.
  static constexpr int32_t kTakenKind = 2;

  // `max_frame_bytes`: the longest compressed frame kept (the decoder's input area).
  explicit FrameAssembler(size_t max_frame_bytes = kMaxDecoderInputBytes);

  // True when the piece was taken; false when it was dropped (too short, the stream is broken
  // and the piece cannot repair it, or the frame grew past its cap, which breaks the stream).
  bool Add(std::span<const uint8_t> piece);

  // kTakeOk with the compressed frame copied to `destination` (the 5-byte prefix stripped),
  // its length, kind 2 and the interval; kTakeNotReady when no whole frame of more than the
  // interval is ready; kTakeTooLarge as above. Outputs are 0 unless kTakeOk.
  int Take(std::span<uint8_t> destination, uint32_t& length, int32_t& kind, uint32_t& interval_ms);

  uint8_t fragments_expected() const { return fragments_expected_; }
  uint8_t last_frame_number() const { return last_frame_number_; }
  bool complete() const { return complete_; }
  bool broken() const { return broken_; }

 private:
  // After the last piece of a frame the expected count has wrapped below 0.
  static constexpr uint8_t kFrameFinished = 255;

  BitBuffer frame_;
  uint8_t fragments_expected_ = 0;
  uint8_t last_frame_number_ = 0;
  uint8_t pieces_minus_one_ = 0;
  bool complete_ = false;
  bool broken_ = true;
};

}  // namespace morvelta
