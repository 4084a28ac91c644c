#pragma once

// Texts copied into the fixed-size buffers of the exported interface and the process
// settings: always terminated, never past the buffer, and never cut inside a UTF-8 character.

#include <cstddef>
#include <string>
#include <string_view>

namespace morvelta {

// The longest prefix of `text` of at most `max_bytes` bytes that ends on a character boundary.
std::size_t Utf8CutLength(std::string_view text, std::size_t max_bytes);

// `text` cut to at most `max_bytes` bytes without splitting a UTF-8 sequence; null gives "".
std::string CutText(const char* text, std::size_t max_bytes);

// Copies `text` into `out` with a NUL, cut at a character boundary when it does not fit.
// Returns the bytes written without the NUL, or -1 for a null `out` or no room.
int CopyTextBounded(std::string_view text, char* out, std::size_t out_size);

}  // namespace morvelta
