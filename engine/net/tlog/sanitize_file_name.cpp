/*
 * Replaces byte for byte, so the length stays the same; different texts may end up equal, as "a.b"
 * and "a-b" both give "a_b".
 */
#include "engine/net/tlog/sanitize_file_name.h"

namespace morvelta {
namespace {

bool IsAsciiLetterOrDigit(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

}  // namespace

void SanitizeFileName(std::string& text) {
  for (char& c : text) {
    if (!IsAsciiLetterOrDigit(c)) c = '_';
  }
}

std::string SanitizedFileName(std::string_view text) {
  std::string out(text);
  SanitizeFileName(out);
  return out;
}

}  // namespace morvelta
