#pragma once

// TrackTable: which tracks (media packet types 1 .. 255) a stream connection carries, one flag
// per track; track 0 is never set. Its packed form on the wire is a count of the tracks set,
// followed by a 32-byte bitmap (track t is bit t mod 8 of byte t / 8, bit 0 the least
// significant); the count 255 stands for all tracks and travels without a bitmap.
//
// A plain value; any thread.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace morvelta {

inline constexpr size_t kTrackBitmapBytes = 32;
// The packed count that means "every track, no bitmap follows".
inline constexpr uint8_t kAllTracksCount = 255;

class TrackTable {
 public:
  // No track.
  TrackTable() = default;

  static TrackTable All();
  // From a list of 1 .. 255 distinct non-zero tracks; none for anything else.
  static std::optional<TrackTable> FromList(std::span<const uint8_t> tracks);
  // As a start gives it: a list of `count` tracks, or no list with count 255 for all tracks.
  static std::optional<TrackTable> FromStart(const uint8_t* tracks, size_t count);
  // A received bitmap; its bit 0 is ignored.
  static TrackTable FromBitmap(std::span<const uint8_t, kTrackBitmapBytes> bitmap);

  bool Has(uint8_t track) const;
  // Tracks 1 .. 255 set.
  int Count() const;
  bool IsAll() const { return Count() == kAllTracksCount; }
  bool IsEmpty() const { return Count() == 0; }
  // The packed count: Count(), which is 255 exactly for all tracks.
  uint8_t PackedCount() const { return static_cast<uint8_t>(Count()); }
  const std::array<uint8_t, kTrackBitmapBytes>& Bitmap() const { return bits_; }

  // Keeps the tracks that `other` has too.
  void IntersectWith(const TrackTable& other);

  bool operator==(const TrackTable& other) const = default;

 private:
  void Set(uint8_t track);

  std::array<uint8_t, kTrackBitmapBytes> bits_{};
};

}  // namespace morvelta
