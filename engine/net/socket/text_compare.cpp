#include "engine/net/socket/text_compare.h"

namespace morvelta {
namespace {

// ASCII only: the process locale (set by the program) must not change protocol names.
char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

bool StringsEqualNoCase(const char* a, const char* b) {
  if (a == nullptr || b == nullptr) return a == b;
  for (;; ++a, ++b) {
    if (AsciiLower(*a) != AsciiLower(*b)) return false;
    if (*a == '\0') return true;
  }
}

}  // namespace morvelta
