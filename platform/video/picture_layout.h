#pragma once

// How many bytes a picture of a capture format needs at the least, given the driver's line
// length, so that a frame shorter than that is recognised and dropped.

#include <cstddef>
#include <cstdint>

#include "platform/video/capture_stream.h"

namespace kx {

constexpr uint32_t V4l2FourCc(char a, char b, char c, char d) {
  return static_cast<uint32_t>(static_cast<uint8_t>(a)) |
         static_cast<uint32_t>(static_cast<uint8_t>(b)) << 8 |
         static_cast<uint32_t>(static_cast<uint8_t>(c)) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(d)) << 24;
}

// Planar 4:2:0 (Y, then two half-size chroma planes of half the line length), packed 4:2:2
// and packed RGB by their fourccs; 1 for formats whose size only the driver knows
// (compressed ones); 0 when the line length is shorter than the picture's width needs.
size_t MinPictureBytes(const CaptureFormat& format);

// Bytes one pixel of a packed format takes in its line, or 0 for planar and unknown formats;
// 1 for the luma line of planar 4:2:0.
uint32_t LineBytesPerPixel(uint32_t fourcc);
bool IsPlanar420(uint32_t fourcc);

}  // namespace kx
