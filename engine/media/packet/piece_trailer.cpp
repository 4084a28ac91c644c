/*
 * Packs and unpacks the three trailer bytes by position, so the write order and the read indexes
 * must change together.
 */
#include "engine/media/packet/piece_trailer.h"

namespace morvelta {

bool WritePieceTrailer(const PieceTrailer& trailer, ByteWriter& writer) {
  const uint8_t bytes[kPieceTrailerBytes] = {trailer.still_to_come, trailer.pieces_minus_one,
                                             trailer.frame_number};
  return writer.WriteBytes(bytes);
}

// A piece of exactly 3 bytes passes with no data; a shorter one leaves `out` untouched.
bool ReadPieceTrailer(std::span<const uint8_t> piece, PieceTrailer& out) {
  if (piece.size() < kPieceTrailerBytes) return false;
  const std::span<const uint8_t> tail = piece.last(kPieceTrailerBytes);
  out.still_to_come = tail[0];
  out.pieces_minus_one = tail[1];
  out.frame_number = tail[2];
  return true;
}

}  // namespace morvelta
