#pragma once

// Limits of the program's user-interface seams.

namespace brisvane {

// An address longer than this is refused (no server property or link is that long).
inline constexpr int kMaxUrlChars = 2048;
// A refused address is logged up to this many characters.
inline constexpr int kMaxLoggedUrlChars = 200;

}  // namespace brisvane
