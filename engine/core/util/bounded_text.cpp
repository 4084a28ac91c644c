#include "engine/core/util/bounded_text.h"

#include <cstring>

namespace morvelta {

std::size_t Utf8CutLength(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return text.size();
  std::size_t length = max_bytes;
  // Back off over continuation bytes so that the cut never splits a character.
  while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80) --length;
  return length;
}

std::string CutText(const char* text, std::size_t max_bytes) {
  if (text == nullptr) return std::string();
  // Look at one byte past the limit at most: the text need not end within the buffer.
  const std::string_view view(text, strnlen(text, max_bytes + 1));
  return std::string(view.substr(0, Utf8CutLength(view, max_bytes)));
}

int CopyTextBounded(std::string_view text, char* out, std::size_t out_size) {
  if (out == nullptr || out_size == 0) return -1;
  const std::size_t length = Utf8CutLength(text, out_size - 1);
  if (length != 0) std::memcpy(out, text.data(), length);
  out[length] = '\0';
  return static_cast<int>(length);
}

}  // namespace morvelta
