/*
 * Pulls a proposed position onto nearby edges of a target rectangle, each axis on its own, without
 * changing the size.
 */
#include "client/components/magnet/snap_rule.h"

#include <cstdlib>

namespace brisvane {
namespace {

// The limit is exclusive: with a range of 15, a distance of 14 pulls and 15 does not.
bool Near(int64_t a, int64_t b, int32_t range) { return std::llabs(a - b) < range; }

}  // namespace

bool SnapToRect(MagnetPoint& position, int32_t width, int32_t height, const MagnetRect& target,
                int32_t range, bool against_window) {
  const MagnetRect window = MagnetRect::At(position, width, height);
  if (!Intersects(window, Grown(target, range))) return false;
  if (against_window) {
    const MagnetRect shared = Intersection(window, target);
    if (!shared.IsEmpty()) {
      const int64_t shared_area = int64_t{shared.width()} * shared.height();
      // A window at least half covered is left alone: 100 by 100 sharing 50 by 100 gives 2 * 5000
      // >= 10000.
      if (2 * shared_area >= int64_t{width} * height) return false;
    }
  }
  const MagnetPoint before = position;
  int32_t& x = position.x;
  int32_t& y = position.y;
  // Each test sees the x left by the one before, so when several edges are in range the last match
  // wins.
  if (Near(x, target.right, range)) x = target.right;
  if (Near(x, target.left, range)) x = target.left;
  if (Near(int64_t{x} + width, target.left, range)) x = target.left - width;
  if (Near(int64_t{x} + width, target.right, range)) x = target.right - width;
  if (Near(y, target.bottom, range)) y = target.bottom;
  if (Near(y, target.top, range)) y = target.top;
  if (Near(int64_t{y} + height, target.top, range)) y = target.top - height;
  if (Near(int64_t{y} + height, target.bottom, range)) y = target.bottom - height;
  return !(position == before);
}

}  // namespace brisvane
