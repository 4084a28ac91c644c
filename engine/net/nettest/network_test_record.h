#pragma once

// NetworkTestRecord (declared with the program's interface, 312 bytes) and its stored form:
//   0 text, 256 bytes as they are | 256 BandwidthTestResult (48) | 304 i32 progress |
//   308 i32 reserved, all little-endian.
// The text read back always ends with a NUL inside its 256 bytes, whatever was stored.
//
// Pure functions; any thread.

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "morvelta/morvelta.h"

namespace morvelta {

using ::NetworkTestRecord;

// Exactly 312 bytes.
std::vector<uint8_t> SerializeNetworkTestRecord(const NetworkTestRecord& record);
// False, with `out` unchanged, unless `bytes` is exactly 312 bytes long.
bool ParseNetworkTestRecord(std::span<const uint8_t> bytes, NetworkTestRecord& out);

// Copies `text` into the record's text, cut to at most `max_chars` and to what fits with its
// NUL; the rest of the text bytes are zero.
void SetNetworkTestText(NetworkTestRecord& record, std::string_view text, size_t max_chars);
std::string_view NetworkTestText(const NetworkTestRecord& record);

}  // namespace morvelta
