#pragma once

// The G.723.1 frame as peers send it: 240 samples at 8000 Hz per frame, its size given by the
// two low bits of its first byte.

#include <cstddef>
#include <cstdint>

namespace morvelta {

inline constexpr uint32_t kG7231RateHz = 8000;
inline constexpr size_t kG7231FrameSamples = 240;
inline constexpr size_t kG7231FramePcmBytes = kG7231FrameSamples * 2;
inline constexpr size_t kG7231MaxFrameBytes = 24;
inline constexpr size_t kG7231MinFullFrameBytes = 4;
inline constexpr int64_t kG7231BitRate = 6300;

// 24 (6.3 kbit/s), 20 (5.3 kbit/s), 4 (silence description) or 1: a "not transmitted" frame is
// its indicator byte alone, as in the raw G.723.1 stream format, so that every frame advances.
constexpr size_t G7231FrameBytes(uint8_t first_byte) {
  constexpr size_t kBytesByType[4] = {24, 20, 4, 1};
  return kBytesByType[first_byte & 3];
}

}  // namespace morvelta
