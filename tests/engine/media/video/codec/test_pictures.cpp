/*
 * Builds synthetic I420 pictures and 40-byte bitmap headers, and measures how far two pictures
 * differ. A test encodes a generated picture, decodes it and compares the two by PSNR, with the
 * headers describing each side. Nothing is kept between calls, so the same arguments give the same
 * bytes.
 */
#include "tests/engine/media/video/codec/test_pictures.h"

#include <cmath>

namespace morvelta::test {

std::vector<uint8_t> MovingPicture(int width, int height, int index) {
  const size_t pixels = static_cast<size_t>(width) * height;
  std::vector<uint8_t> picture(pixels * 3 / 2);
  for (int row = 0; row < height; ++row) {
    for (int col = 0; col < width; ++col) {
      // The two waves add at most 100, so luma stays within 28 to 228 and the cast to a byte
      // cannot wrap.
      const double value =
          128 + 60 * std::sin((col + 2.0 * index) / 23.0) + 40 * std::cos((row - index) / 17.0);
      picture[static_cast<size_t>(row) * width + col] = static_cast<uint8_t>(std::lround(value));
    }
  }
  uint8_t* u = picture.data() + pixels;
  uint8_t* v = u + pixels / 4;
  for (int row = 0; row < height / 2; ++row) {
    for (int col = 0; col < width / 2; ++col) {
      const size_t at = static_cast<size_t>(row) * (width / 2) + col;
      u[at] = static_cast<uint8_t>(128 + 30 * std::sin((row + index) / 11.0));
      v[at] = static_cast<uint8_t>(128 + 30 * std::cos((col - index) / 13.0));
    }
  }
  return picture;
}

double Psnr(std::span<const uint8_t> a, std::span<const uint8_t> b) {
  double squared = 0;
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
    const double d = static_cast<double>(a[i]) - b[i];
    squared += d * d;
  }
  // Identical pictures would divide by zero below.
  if (squared == 0) return 99;
  return 10 * std::log10(255.0 * 255.0 * static_cast<double>(a.size()) / squared);
}

std::array<uint8_t, kBitmapHeaderBytes> Header(int32_t width, int32_t height, uint32_t compression,
                                               uint16_t bit_count) {
  BitmapHeader header;
  header.size = kBitmapHeaderBytes;
  header.width = width;
  header.height = height;
  header.planes = 1;
  header.bit_count = bit_count;
  header.compression = compression;
  // A negative height marks a top-down picture; the size uses its absolute value, so 320x-240 at
  // 12 bits gives 115200.
  header.size_image =
      static_cast<uint32_t>(width * (height < 0 ? -height : height) * bit_count / 8);
  return header.Bytes();
}

std::array<uint8_t, kBitmapHeaderBytes> I420Header(int32_t width, int32_t height) {
  BitmapHeader header;
  // VideoFormat takes the height before the width, the reverse of this function.
  VideoFormat(nullptr, VideoFormatId::kI420, height, width).ToBitmapHeader(&header);
  return header.Bytes();
}

}  // namespace morvelta::test
