/*
 * Computes the overlap, growth and contact of rectangles for window snapping.
 */
#include "client/components/magnet/magnet_rect.h"

#include <algorithm>
#include <limits>

namespace brisvane {
namespace {

// Edges are summed in 64 bits first, so one near the 32-bit limit stays there instead of wrapping.
int32_t Clamp32(int64_t v) {
  return static_cast<int32_t>(std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(),
                                                  std::numeric_limits<int32_t>::max()));
}

}  // namespace

bool Intersects(const MagnetRect& a, const MagnetRect& b) { return !Intersection(a, b).IsEmpty(); }

MagnetRect Intersection(const MagnetRect& a, const MagnetRect& b) {
  return {std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
          std::min(a.bottom, b.bottom)};
}

MagnetRect Grown(const MagnetRect& r, int32_t by) {
  return {Clamp32(int64_t{r.left} - by), Clamp32(int64_t{r.top} - by),
          Clamp32(int64_t{r.right} + by), Clamp32(int64_t{r.bottom} + by)};
}

bool Touches(const MagnetRect& a, const MagnetRect& b) {
  // With exclusive edges, a right of 150 meets a left of 150: nothing is shared until growing. A
  // left of 151 does not touch.
  return !Intersects(a, b) && Intersects(Grown(a, 1), b);
}

}  // namespace brisvane
