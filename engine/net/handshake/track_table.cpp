/*
 * Builds track tables from lists or bitmaps and keeps bit 0 of byte 0 clear on each of those
 * paths. Count relies on that: with bit 0 set a full table would count 256, which PackedCount
 * would cut to 0.
 */
#include "engine/net/handshake/track_table.h"

#include <bit>

namespace morvelta {

TrackTable TrackTable::All() {
  TrackTable table;
  table.bits_.fill(0xFF);
  table.bits_[0] = 0xFE;  // track 0 is never used
  return table;
}

std::optional<TrackTable> TrackTable::FromList(std::span<const uint8_t> tracks) {
  if (tracks.empty() || tracks.size() > kAllTracksCount) return std::nullopt;
  TrackTable table;
  for (const uint8_t track : tracks) {
    // Refusing repeats keeps the table's count equal to the length of the list.
    if (track == 0 || table.Has(track)) return std::nullopt;
    table.Set(track);
  }
  return table;
}

std::optional<TrackTable> TrackTable::FromStart(const uint8_t* tracks, size_t count) {
  if (tracks == nullptr) {
    if (count == kAllTracksCount) return All();
    return std::nullopt;
  }
  return FromList(std::span<const uint8_t>(tracks, count));
}

TrackTable TrackTable::FromBitmap(std::span<const uint8_t, kTrackBitmapBytes> bitmap) {
  TrackTable table;
  for (size_t i = 0; i < kTrackBitmapBytes; ++i) table.bits_[i] = bitmap[i];
  table.bits_[0] &= 0xFE;
  return table;
}

bool TrackTable::Has(uint8_t track) const {
  // Track 10, for example, is bit 2 of byte 1. The shift binds tighter than the mask, so the byte
  // is shifted first.
  return track != 0 && (bits_[track / 8] >> (track % 8) & 1) != 0;
}

int TrackTable::Count() const {
  int count = 0;
  for (const uint8_t byte : bits_) count += std::popcount(byte);
  return count;
}

void TrackTable::IntersectWith(const TrackTable& other) {
  for (size_t i = 0; i < kTrackBitmapBytes; ++i) bits_[i] &= other.bits_[i];
}

void TrackTable::Set(uint8_t track) {
  if (track != 0) bits_[track / 8] |= static_cast<uint8_t>(1u << (track % 8));
}

}  // namespace morvelta
