#pragma once

#include <cstdint>

namespace morvelta {

// The type byte of a message container entry, as it travels on the wire.
enum class MessageValueType : uint8_t {
  kBool = 0,
  kInt = 1,     // 32-bit signed, little-endian
  kUint64 = 2,  // two little-endian 32-bit words, low word first
  kString = 3,  // u32 length including the NUL, then the text and its NUL
  kBinary = 4,  // u32 length, then the bytes
};

inline constexpr uint8_t kMaxMessageValueType = 4;

}  // namespace morvelta
