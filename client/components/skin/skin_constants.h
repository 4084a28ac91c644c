#pragma once

// The skin form's frame metrics and the skinned forms' font. A form's outer size is its
// client size plus the frame: kSkinBorderPx on each side and the caption above the client.

namespace brisvane {

inline constexpr int kSkinBorderPx = 3;
inline constexpr int kSkinCaptionPx = 20;
inline constexpr int kSkinCaptionButtonPx = 16;

// Liberation Sans is metric-compatible with the Arial the fixed layouts were made for.
inline constexpr char kSkinFontFamily[] = "Liberation Sans";
inline constexpr int kSkinFontPixels = 11;

// The resource that holds the default theme (a style sheet).
inline constexpr char kSkinResourceName[] = "SKIN";

}  // namespace brisvane
