#pragma once

// The synthetic camera's block code: 32 bits in the luma plane, two rows of sixteen 8x8
// blocks centred in the picture (the frame counter in the first row, the low 16 bits of the
// capture time in ms in the second, most significant bit first; dark 16 for 0, bright 235 for
// 1). Centred so that a centre cut of a larger capture still carries it where a reader of
// the smaller picture looks; large and stark enough to survive scaling, the renderer's luma
// quantiser and the codec at the rates in use.
//
// Threads: pure functions over caller buffers.

#include <cstdint>

namespace kx {

inline constexpr int kBlockCodePixels = 8;
inline constexpr int kBlockCodeColumns = 16;
inline constexpr int kBlockCodeRows = 2;
inline constexpr int kBlockCodeWidth = kBlockCodePixels * kBlockCodeColumns;
inline constexpr int kBlockCodeHeight = kBlockCodePixels * kBlockCodeRows;
inline constexpr uint8_t kBlockCodeDark = 16;
inline constexpr uint8_t kBlockCodeBright = 235;

struct BlockCode {
  uint16_t counter = 0;
  uint16_t time_ms = 0;
  friend bool operator==(const BlockCode&, const BlockCode&) = default;
};

// False (nothing written) when the plane is smaller than the code.
bool WriteBlockCode(uint8_t* luma, int width, int height, int stride, BlockCode code);
// False when the plane is too small or a block is neither clearly dark nor clearly bright
// (no code there, or the picture was shifted).
bool ReadBlockCode(const uint8_t* luma, int width, int height, int stride, BlockCode* code);

}  // namespace kx
