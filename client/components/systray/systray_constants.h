#pragma once

// Limits of the tray icon.

namespace brisvane {

// The hint (tool tip) keeps at most this many characters (code points).
inline constexpr int kMaxTrayHintChars = 63;

}  // namespace brisvane
