#pragma once

// The values of the renderers.

#include <cstdint>

namespace morvelta::render {

// Scale modes: how the picture is fitted to the window. 1 no up-scaling (window narrower than
// the picture), 2 up to 1.5x, 3 1.5x, 4 2x.
inline constexpr int kModeFromWindow = 0;
inline constexpr int kModeSmaller = 1;
inline constexpr int kModeNear = 2;
inline constexpr int kModeOneAndHalf = 3;
inline constexpr int kModeDouble = 4;

// Prepare's answer for a mode it does not take.
inline constexpr int kPrepareBadMode = 2;

// Ownership bits: which pictures the renderer allocated itself.
inline constexpr uint32_t kOwnsPicture = 1u << 0;
inline constexpr uint32_t kOwnsScaled = 1u << 1;
inline constexpr uint32_t kOwnsDisplay = 1u << 2;

inline constexpr int kDisplayDepth = 32;
inline constexpr int kCapability = 1;
inline constexpr int kResizeInterpolation = 2;
inline constexpr int kQuantiserLevel = 1;
inline constexpr int32_t kNeutralSaturation = 100;

// A redraw asked for by a window message within this long of the last one is skipped.
inline constexpr uint32_t kRedrawSpacingMs = 49;

// WM_SIZE re-prepares only for windows whose height / width lies in this range.
inline constexpr double kMinResizeAspect = 0.7;
inline constexpr double kMaxResizeAspect = 0.8;

// "GetImage" sizes.
inline constexpr int kSmallImageWidth = 160;
inline constexpr int kSmallImageHeight = 120;
inline constexpr int kLargeImageWidth = 320;
inline constexpr int kLargeImageHeight = 240;

}  // namespace morvelta::render
