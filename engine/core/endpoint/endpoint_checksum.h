#pragma once

#include <cstdint>
#include <span>

namespace morvelta::endpoint {

// The damage check of endpoint, accept and list blobs: the seed plus (w + 1) for every
// whole little-endian 32-bit word, then (b + 1) for each remaining byte, modulo 2^32.
uint32_t Checksum(std::span<const uint8_t> bytes);

}  // namespace morvelta::endpoint
