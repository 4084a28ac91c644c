// Pictures and headers for the codec tests: a smooth moving pattern the encoder keeps at a
// high PSNR, and 40-byte bitmap headers of any format.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "engine/media/video/format/video_format.h"

namespace morvelta::test {

// I420 (Y, U, V back to back) of frame `index` of a pattern that drifts a little per frame.
std::vector<uint8_t> MovingPicture(int width, int height, int index);

// PSNR over two equally long pictures; 99 for identical ones.
double Psnr(std::span<const uint8_t> a, std::span<const uint8_t> b);

std::array<uint8_t, kBitmapHeaderBytes> Header(int32_t width, int32_t height, uint32_t compression,
                                               uint16_t bit_count);
std::array<uint8_t, kBitmapHeaderBytes> I420Header(int32_t width, int32_t height);

// Bits 13..15 of a compressed frame's first LE16.
inline int FrameKind(std::span<const uint8_t> frame) { return frame[1] >> 5; }

}  // namespace morvelta::test
