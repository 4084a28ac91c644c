#pragma once

// The snap rule: pulls a proposed window position onto the edges of one target rectangle
// when an edge is closer than `range` pixels.
//
// 1. Only when the window intersects the target grown by `range`.
// 2. Against another window only: nothing when the window covers half or more of its own
//    area of that window (it is being placed over it, not beside it).
// 3. Eight strict tests in order, each seeing the changes of the earlier ones: left to the
//    target's right, to its left, right edge to its left, right edge to its right; then top
//    likewise with bottom and height.
//
// Threads: any.

#include <cstdint>

#include "client/components/magnet/magnet_rect.h"

namespace brisvane {

// Answers whether `position` changed.
bool SnapToRect(MagnetPoint& position, int32_t width, int32_t height, const MagnetRect& target,
                int32_t range, bool against_window);

}  // namespace brisvane
