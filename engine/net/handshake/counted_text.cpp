/*
 * Writes and reads length-prefixed, NUL-terminated text, checking everything before changing the
 * output or the position.
 */
#include "engine/net/handshake/counted_text.h"

#include <algorithm>

namespace morvelta {

bool AppendCountedText(std::string_view text, std::vector<uint8_t>& out) {
  if (text.size() > kMaxCountedTextChars || text.find('\0') != std::string_view::npos) {
    return false;
  }
  // The 255-character limit makes this cast lossless; "abc" becomes 03 61 62 63 00.
  out.push_back(static_cast<uint8_t>(text.size()));
  out.insert(out.end(), text.begin(), text.end());
  out.push_back(0);
  return true;
}

bool ReadCountedText(std::span<const uint8_t> bytes, size_t& position, std::string& out) {
  if (position >= bytes.size()) return false;
  const size_t chars = bytes[position];
  // Length byte, characters and the NUL must all lie inside.
  if (bytes.size() - position < chars + 2) return false;
  // The size check above makes these reads safe to index; for "abc" at position 0, five bytes are
  // needed and position ends at 5.
  const auto text = bytes.subspan(position + 1, chars);
  if (std::find(text.begin(), text.end(), uint8_t{0}) != text.end()) return false;
  if (bytes[position + 1 + chars] != 0) return false;
  out.assign(text.begin(), text.end());
  position += chars + 2;
  return true;
}

}  // namespace morvelta
