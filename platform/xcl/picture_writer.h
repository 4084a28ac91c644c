// Writes a decoded I420 picture into the caller's buffer in one of the decoder's output pixel
// codes (see xcl.h). The caller guarantees the buffer's size for its code and stride.
#pragma once

#include <vpx/vpx_image.h>

#include <cstdint>

namespace kx::xcl {

struct PictureTarget {
  int pixel_code = 0;
  int width = 0;
  int height = 0;
  std::uint8_t* output = nullptr;
  // Planar codes: the chroma planes by position (the first follows luma); null: packed after
  // the luma plane.
  std::uint8_t* chroma1 = nullptr;
  std::uint8_t* chroma2 = nullptr;
  // Packed codes: row length in bytes; 0 means the tight one.
  int stride = 0;
};

// Whether the library can write this output pixel code.
bool IsSupportedPixelCode(int pixel_code);

// False for an unsupported code, a stride shorter than a row, or a picture of another size.
bool WritePicture(const vpx_image_t& picture, const PictureTarget& target);

}  // namespace kx::xcl
