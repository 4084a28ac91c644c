#pragma once

// Standard base64 (RFC 4648 alphabet, '=' padding to a multiple of four), for HTTP Basic
// proxy credentials. Thread-safe.

#include <cstddef>
#include <string>
#include <string_view>

namespace morvelta {

// Characters Base64Encode writes for `length` bytes.
constexpr size_t Base64EncodedChars(size_t length) { return (length + 2) / 3 * 4; }

// Writes Base64EncodedChars(length) characters (no terminating NUL) to `output`, which must
// hold them; answers the number written.
size_t Base64Encode(const void* data, size_t length, char* output);
std::string Base64Encode(std::string_view data);

}  // namespace morvelta
