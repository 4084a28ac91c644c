#pragma once

// Texts in and out of the engine's fixed buffers: a text read from a buffer ends at its first
// NUL or at the buffer's end; a text written into one is cut to fit on a UTF-8 character
// boundary and NUL-terminated.
//
// Threads: plain functions; any thread.

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

namespace brisvane {

inline std::string BufferText(const char* buffer, size_t size) {
  return std::string(buffer, strnlen(buffer, size));
}

// How many bytes of `text` fit in `max_bytes` without splitting a UTF-8 sequence.
inline size_t Utf8Prefix(std::string_view text, size_t max_bytes) {
  if (text.size() <= max_bytes) return text.size();
  size_t end = max_bytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return end;
}

// Writes `text` into buffer[0..size), cut as above; size must be at least 1.
inline void CopyToBuffer(std::string_view text, char* buffer, size_t size) {
  const size_t length = Utf8Prefix(text, size - 1);
  std::memcpy(buffer, text.data(), length);
  buffer[length] = '\0';
}

}  // namespace brisvane
