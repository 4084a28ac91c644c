#pragma once

// RangeCoder: the carry-less adaptive range coder of the message container's wire form. All state
// is 32-bit unsigned and wraps: wider arithmetic would stop `low + range` from wrapping and change
// the bytes on the wire.
//
// Thread safety: stateless functions; safe from any thread.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace morvelta {

class RangeCoder {
 public:
  // The coded form is never shorter than this: the final flush of `low`.
  static constexpr size_t kMinCodedBytes = 4;

  // Appends the coded form of `raw` to `out`.
  static void Encode(std::span<const uint8_t> raw, std::vector<uint8_t>& out);

  // Decodes exactly `raw_size` bytes into `raw` (replacing its content) and reports how many
  // coded bytes that took. False for a stream that is invalid or runs out; `raw` then holds
  // whatever was decoded. The output grows only as bytes are really decoded, so a size claimed
  // by the sender costs nothing until the stream backs it. Callers cap `raw_size` themselves.
  static bool Decode(std::span<const uint8_t> coded, size_t raw_size, std::vector<uint8_t>& raw,
                     size_t& consumed);
};

}  // namespace morvelta
