/*
 * Computes the additive check value that guards the endpoint blobs. For 01 00 00 00 02 it adds 2
 * for the word and 3 for the last byte, giving 0x3D141597.
 */
#include "engine/core/endpoint/endpoint_checksum.h"

#include "engine/core/endpoint/endpoint_constants.h"

namespace morvelta::endpoint {

uint32_t Checksum(std::span<const uint8_t> bytes) {
  uint32_t sum = kChecksumSeed;
  size_t i = 0;
  for (; i + 4 <= bytes.size(); i += 4) {
    const uint32_t word =
        static_cast<uint32_t>(bytes[i]) | static_cast<uint32_t>(bytes[i + 1]) << 8 |
        static_cast<uint32_t>(bytes[i + 2]) << 16 | static_cast<uint32_t>(bytes[i + 3]) << 24;
    // The added 1 makes zero words count, so appended zeros change the sum.
    sum += word + 1u;
  }
  for (; i < bytes.size(); ++i) sum += static_cast<uint32_t>(bytes[i]) + 1u;
  return sum;
}

}  // namespace morvelta::endpoint
