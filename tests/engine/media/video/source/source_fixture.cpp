/*
 * Builds the bottom-up 24-bit frames and the matching bitmap headers that the source tests push
 * into a video source.
 */
#include "tests/engine/media/video/source/source_fixture.h"

#include "platform/video/picture_layout.h"
#include "platform/video/synthetic_picture.h"

namespace morvelta::testing {

std::vector<uint8_t> Rgb24Picture(int width, int height, uint16_t counter) {
  kx::SyntheticPicture picture;
  picture.SetFormat(kx::V4l2FourCc('B', 'G', 'R', '3'), width, height);
  std::vector<uint8_t> top_down(picture.FrameBytes());
  picture.Draw(counter, kx::BlockCode{counter, 4321}, top_down.data());
  // A bitmap has its bottom line first.
  std::vector<uint8_t> bitmap(top_down.size());
  const size_t line = static_cast<size_t>(width) * 3;
  for (int i = 0; i < height; ++i) {
    std::copy_n(top_down.begin() + static_cast<ptrdiff_t>((height - 1 - i) * line), line,
                bitmap.begin() + static_cast<ptrdiff_t>(i * line));
  }
  return bitmap;
}

BitmapHeader RgbHeader(int32_t width, int32_t height, uint16_t bits) {
  BitmapHeader header;
  header.size = kBitmapHeaderBytes;
  header.width = width;
  header.height = height;
  header.planes = 1;
  header.bit_count = bits;
  header.compression = kRgbCompression;
  // Multiplies before dividing, in int: 320 * 240 * 24 / 8 gives 230400.
  header.size_image = static_cast<uint32_t>(width * height * bits / 8);
  return header;
}

}  // namespace morvelta::testing
