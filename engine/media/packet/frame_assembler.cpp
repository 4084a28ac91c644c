/*
 * Joins the pieces of a video frame in arrival order and hands the finished frame over through
 * Take. Add checks each piece's trailer against the expected counters, strips the trailer and the
 * first piece's key flag, and appends the rest, so the buffer holds a 4-byte interval followed by
 * the compressed data. Only one frame is held, so Take must run before the next frame's first
 * piece, which clears it.
 */
#include "engine/media/packet/frame_assembler.h"

#include <cstring>

#include "engine/core/wire/byte_reader.h"
#include "engine/media/packet/piece_trailer.h"

namespace morvelta {

namespace {

constexpr size_t kKeyFlagBytes = 1;
constexpr size_t kIntervalBytes = 4;

}  // namespace

FrameAssembler::FrameAssembler(size_t max_frame_bytes) : frame_(max_frame_bytes + kIntervalBytes) {}

bool FrameAssembler::Add(std::span<const uint8_t> piece) {
  PieceTrailer trailer;
  if (!ReadPieceTrailer(piece, trailer)) return false;
  const bool first = trailer.IsFirst();
  // The key flag is read from data[0] below, so a first piece must hold at least that byte.
  if (first && piece.size() < kPieceTrailerBytes + kKeyFlagBytes) return false;

  bool key = false;
  std::span<const uint8_t> data = piece.first(piece.size() - kPieceTrailerBytes);
  if (first) {
    frame_.Clear();
    complete_ = false;
    // An unfinished previous frame means pieces were lost even when the numbers follow.
    if (trailer.frame_number != static_cast<uint8_t>(last_frame_number_ + 1) ||
        fragments_expected_ != kFrameFinished) {
      broken_ = true;
    }
    fragments_expected_ = trailer.still_to_come;
    last_frame_number_ = trailer.frame_number;
    pieces_minus_one_ = trailer.pieces_minus_one;
    key = data[0] != 0;
    data = data.subspan(kKeyFlagBytes);
  } else if (trailer.still_to_come != fragments_expected_ ||
             trailer.frame_number != last_frame_number_ ||
             trailer.pieces_minus_one != pieces_minus_one_) {
    // The number and count checks keep a piece of another frame out of this one when pieces
    // arrive out of order.
    broken_ = true;
  }

  // Only a first piece can set key, so a broken stream resumes at the start of a key frame. A
  // later piece dropped here leaves a finished, untaken frame intact.
  if (broken_) {
    if (!key) return false;
    broken_ = false;
  }

  if (!frame_.AppendBytes(data)) {
    frame_.Clear();
    complete_ = false;
    broken_ = true;
    return false;
  }
  // Must come before the decrement: a three-piece frame expects 2, 1, 0, and the last decrement
  // wraps to 255, the finished mark.
  complete_ = trailer.still_to_come == 0 && fragments_expected_ == 0;
  --fragments_expected_;
  return true;
}

int FrameAssembler::Take(std::span<uint8_t> destination, uint32_t& length, int32_t& kind,
                         uint32_t& interval_ms) {
  length = 0;
  kind = 0;
  interval_ms = 0;
  if (!complete_) return kTakeNotReady;

  const std::span<const uint8_t> bytes = frame_.Bytes();
  int answer = kTakeNotReady;
  // A frame holding nothing beyond its interval is discarded and reported as not ready.
  if (bytes.size() > kIntervalBytes) {
    const std::span<const uint8_t> compressed = bytes.subspan(kIntervalBytes);
    if (compressed.size() > destination.size()) {
      answer = kTakeTooLarge;
    } else {
      ByteReader reader(bytes);
      reader.ReadU32Le(interval_ms);
      std::memcpy(destination.data(), compressed.data(), compressed.size());
      length = static_cast<uint32_t>(compressed.size());
      kind = kTakenKind;
      answer = kTakeOk;
    }
  }
  // Every outcome past the ready test empties the buffer, so a frame too large for the destination
  // cannot be retried with a bigger one. The sequence counters stay, so the next frame can still
  // follow on.
  frame_.Clear();
  complete_ = false;
  return answer;
}

}  // namespace morvelta
