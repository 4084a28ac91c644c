#pragma once

// Rectangles of window snapping, in screen pixels: left and top inclusive, right and bottom
// exclusive (a window at x 100 of width 50 has right 150). QRect::right() is inclusive; the
// conversions live in widget_magnet_window.h.
//
// Threads: plain values.

#include <cstdint>

namespace brisvane {

struct MagnetPoint {
  int32_t x = 0;
  int32_t y = 0;
  friend bool operator==(const MagnetPoint&, const MagnetPoint&) = default;
};

struct MagnetRect {
  int32_t left = 0;
  int32_t top = 0;
  int32_t right = 0;
  int32_t bottom = 0;

  static MagnetRect At(MagnetPoint top_left, int32_t width, int32_t height) {
    return {top_left.x, top_left.y, top_left.x + width, top_left.y + height};
  }
  int32_t width() const { return right - left; }
  int32_t height() const { return bottom - top; }
  MagnetPoint top_left() const { return {left, top}; }
  bool IsEmpty() const { return right <= left || bottom <= top; }
  friend bool operator==(const MagnetRect&, const MagnetRect&) = default;
};

// Whether the two share at least one pixel.
bool Intersects(const MagnetRect& a, const MagnetRect& b);
// The shared part; empty (IsEmpty) when they do not intersect.
MagnetRect Intersection(const MagnetRect& a, const MagnetRect& b);
// Grown by `by` on every side (shrunk for a negative `by`), clamped to 32 bits.
MagnetRect Grown(const MagnetRect& r, int32_t by);
// They do not intersect, but `a` grown by one pixel intersects `b`: side by side, or corner to
// corner.
bool Touches(const MagnetRect& a, const MagnetRect& b);

}  // namespace brisvane
