#pragma once

// The counted text of the hello bodies: u8 length L, L characters, NUL.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace morvelta {

inline constexpr size_t kMaxCountedTextChars = 255;

// Refuses (appending nothing) a text over 255 characters or holding a NUL.
bool AppendCountedText(std::string_view text, std::vector<uint8_t>& out);

// Reads the counted text at `position` and moves `position` past its NUL. Refuses (nothing
// changed) a text running past `bytes`, a NUL among its characters, or a missing final NUL.
bool ReadCountedText(std::span<const uint8_t> bytes, size_t& position, std::string& out);

}  // namespace morvelta
