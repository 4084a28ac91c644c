#pragma once

// The hex texts of the golden vector files.

#include <cstdint>
#include <string_view>
#include <vector>

namespace kx::testing {

// The bytes a hex text spells (either case). "-" and "" are no bytes; an odd length or a
// character that is no hex digit also gives no bytes, so a damaged vector fails its compare.
std::vector<uint8_t> FromHex(std::string_view hex);

}  // namespace kx::testing
