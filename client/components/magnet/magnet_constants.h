#pragma once

// Defaults and fixed distances of window snapping.

#include <cstdint>

namespace brisvane {

// A set of snap targets.
enum TSnapOption : unsigned {
  soInScreen = 1u << 0,    // the screen's work area
  soMagnet = 1u << 1,      // the other magnet windows of the group
  soInMainForm = 1u << 2,  // into the main window's client area
};
using TSnapOptions = unsigned;

inline constexpr int32_t kDefaultSnapRangePx = 15;
inline constexpr TSnapOptions kDefaultSnapOptions = soInScreen | soMagnet;

// After a size change outside a move, a window that snapped to another joins its cluster only
// when they meet along an edge: the grown rectangle overlaps the other window by less than
// this width, or by at most the height below.
inline constexpr int32_t kEdgeOverlapWidthLimitPx = 16;
inline constexpr int32_t kEdgeOverlapMaxHeightPx = 15;

}  // namespace brisvane
