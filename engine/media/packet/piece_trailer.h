#pragma once

// PieceTrailer: the 3 bytes at the end of every video piece: fragments still to come after
// this piece, pieces in the frame minus 1, frame number (mod 256, the same in all pieces of a
// frame). The first piece is the one whose first two trailer bytes are equal; only it starts
// with the video frame prefix.
//
// Thread safety: plain values and pure functions.

#include <cstdint>
#include <span>

#include "engine/core/wire/byte_writer.h"

namespace morvelta {

inline constexpr size_t kPieceTrailerBytes = 3;

struct PieceTrailer {
  uint8_t still_to_come = 0;
  uint8_t pieces_minus_one = 0;
  uint8_t frame_number = 0;

  bool IsFirst() const { return still_to_come == pieces_minus_one; }
  bool IsLast() const { return still_to_come == 0; }
};

bool WritePieceTrailer(const PieceTrailer& trailer, ByteWriter& writer);
// Reads the trailer from the last 3 bytes of `piece`; false when the piece is shorter.
bool ReadPieceTrailer(std::span<const uint8_t> piece, PieceTrailer& out);

}  // namespace morvelta
