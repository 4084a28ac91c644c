#pragma once

// Reading and writing the 32-bit fields of the frame mapping (capture_constants.h), through the
// bounds-checked reader and writer. Out-of-range offsets read 0 and write nothing.
//
// Thread safety: plain functions; callers hold the mapping mutex.

#include <cstddef>
#include <cstdint>
#include <span>

#include "engine/core/wire/byte_reader.h"
#include "engine/core/wire/byte_writer.h"

namespace morvelta::capture {

inline uint32_t ReadMappingU32(std::span<const uint8_t> mapping, size_t offset) {
  ByteReader reader(mapping);
  uint32_t value = 0;
  if (!reader.Seek(offset) || !reader.ReadU32Le(value)) return 0;
  return value;
}

inline void WriteMappingU32(std::span<uint8_t> mapping, size_t offset, uint32_t value) {
  if (offset > mapping.size()) return;
  ByteWriter writer(mapping.subspan(offset));
  writer.WriteU32Le(value);
}

// 2 x frame size + the header.
inline size_t FrameMappingBytes(uint32_t frame_size) {
  return 2 * static_cast<size_t>(frame_size) + 10;
}

}  // namespace morvelta::capture
