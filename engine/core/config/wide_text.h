#pragma once

// UTF-8 <-> UTF-16 for the wide value kind. Both directions mend bad input instead of
// passing it on: a lone surrogate or an invalid UTF-8 sequence becomes U+FFFD.

#include <string>
#include <string_view>

namespace morvelta {

// Converts a NUL-terminated UTF-16 text; surrogate pairs are joined into one 4-byte
// character. Null or empty input gives an empty string.
std::string Utf8FromWide(const char16_t* wide);
std::string Utf8FromWide(std::u16string_view wide);

// Converts UTF-8 to UTF-16; each invalid or truncated sequence gives one U+FFFD.
std::u16string WideFromUtf8(std::string_view utf8);

}  // namespace morvelta
