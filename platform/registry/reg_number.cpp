/*
 * Turns a stored registry value into a 32-bit integer, whichever of two types it was saved under.
 * A DWORD is assembled straight from its bytes, while string data goes to a text parser that tries
 * digits first and the boolean words second. *out is written just before a successful return, so a
 * caller may preload it with a default.
 */
#include "platform/registry/reg_number.h"

#include <cstdlib>
#include <string>
#include <string_view>

namespace kx {
namespace {

constexpr size_t kNumberBytes = 4;

// Folds ASCII letters by hand, so the result does not depend on the process locale.
bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
    if (x != y) return false;
  }
  return true;
}

bool TextAsNumber(std::string_view text, int32_t* out) {
  // strtoll needs a terminating NUL, which a string_view does not promise, hence the copy.
  const std::string terminated(text);
  const char* begin = terminated.c_str();
  char* end = nullptr;
  // Base 0 makes "010" read as 8 and "0x10" as 16. Out-of-range input is clamped to the 64-bit
  // limits, so "99999999999999999999" becomes 0x7FFFFFFFFFFFFFFF, whose low 32 bits give -1.
  const long long parsed = std::strtoll(begin, &end, 0);
  if (end != begin) {
    *out = static_cast<int32_t>(static_cast<uint32_t>(static_cast<unsigned long long>(parsed)));
  } else if (EqualsNoCase(text, "true") || EqualsNoCase(text, "yes")) {
    *out = 1;
  } else if (EqualsNoCase(text, "false") || EqualsNoCase(text, "no")) {
    *out = 0;
  } else {
    return false;
  }
  return true;
}

}  // namespace

bool ReadRegNumber(const RegValue& value, int32_t* out) {
  if (value.type == kRegDword) {
    if (value.data.size() != kNumberBytes) return false;
    const uint8_t* p = value.data.data();
    const uint32_t u =
        uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
    *out = static_cast<int32_t>(u);
    return true;
  }
  if (value.type != kRegSz) return false;
  // The store keeps text without a NUL, but a foreign file may hold anything.
  std::string_view text(reinterpret_cast<const char*>(value.data.data()), value.data.size());
  const size_t nul = text.find('\0');
  if (nul != std::string_view::npos) text = text.substr(0, nul);
  return TextAsNumber(text, out);
}

}  // namespace kx
