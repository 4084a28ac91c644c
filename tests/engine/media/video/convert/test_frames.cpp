/*
 * Builds the in-memory pictures that the converter tests use as input. Both scene writers ask one
 * colour function for each pixel, so the planar I420 frame and the bottom-up BGR bitmap show the
 * same picture in two layouts. The random and flat frames cover input without such structure.
 */
#include "tests/engine/media/video/convert/test_frames.h"

#include <algorithm>
#include <cmath>

namespace morvelta::test {
namespace {

struct Bgr {
  int b, g, r;
};

// Colour bars on top, a grey ramp below, a hue ramp at the bottom and a circle across them.
Bgr SceneColour(int x, int y, int width, int height) {
  static constexpr Bgr kBars[] = {{192, 192, 192}, {0, 192, 192}, {192, 192, 0}, {0, 192, 0},
                                  {192, 0, 192},   {0, 0, 192},   {192, 0, 0},   {16, 16, 16}};
  const int cx = width / 3, cy = height / 2, radius = height / 4;
  // Tested before the bands, so the circle covers whatever bar or ramp lies under it.
  if ((x - cx) * (x - cx) + (y - cy) * (y - cy) < radius * radius) return {40, 200, 250};
  // The index stays within the eight bars because x is below width: at width 320, x = 319 gives
  // 2552 / 320 = 7.
  if (y < height / 2) return kBars[x * 8 / width];
  if (y < 3 * height / 4) {
    // The max keeps a picture one pixel wide from dividing by zero.
    const int v = x * 255 / std::max(width - 1, 1);
    return {v, v, v};
  }
  const int t = x * 255 / std::max(width - 1, 1);
  return {t, 255 - t, (y * 255) / height};
}

// Limits before the cast, because a value such as 256 would otherwise wrap to 0.
uint8_t Clamp(double v) { return static_cast<uint8_t>(std::clamp(std::lround(v), 0L, 255L)); }

}  // namespace

std::vector<uint8_t> SceneI420(int width, int height) {
  std::vector<uint8_t> frame(static_cast<size_t>(width) * height * 3 / 2);
  uint8_t* y_plane = frame.data();
  uint8_t* u_plane = y_plane + width * height;
  uint8_t* v_plane = u_plane + width * height / 4;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const Bgr c = SceneColour(x, y, width, height);
      y_plane[y * width + x] = Clamp(16 + 0.257 * c.r + 0.504 * c.g + 0.098 * c.b);
      // Chroma comes from the top-left pixel of each 2x2 block, not from an average of the four.
      if (x % 2 == 0 && y % 2 == 0) {
        const int i = (y / 2) * (width / 2) + x / 2;
        u_plane[i] = Clamp(128 - 0.148 * c.r - 0.291 * c.g + 0.439 * c.b);
        v_plane[i] = Clamp(128 + 0.439 * c.r - 0.368 * c.g - 0.071 * c.b);
      }
    }
  }
  return frame;
}

std::vector<uint8_t> SceneRgb(int width, int height, int bytes_per_pixel) {
  std::vector<uint8_t> picture(static_cast<size_t>(width) * height * bytes_per_pixel);
  for (int line = 0; line < height; ++line) {
    const int y = height - 1 - line;  // bottom-up
    for (int x = 0; x < width; ++x) {
      const Bgr c = SceneColour(x, y, width, height);
      uint8_t* p = picture.data() + (static_cast<size_t>(line) * width + x) * bytes_per_pixel;
      p[0] = static_cast<uint8_t>(c.b);
      p[1] = static_cast<uint8_t>(c.g);
      p[2] = static_cast<uint8_t>(c.r);
      if (bytes_per_pixel == 4) p[3] = 0xA5;
    }
  }
  return picture;
}

std::vector<uint8_t> RandomBytes(size_t size, std::mt19937& random) {
  std::vector<uint8_t> bytes(size);
  // Draws int because the standard does not allow the distribution over uint8_t.
  std::uniform_int_distribution<int> byte(0, 255);
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(byte(random));
  return bytes;
}

std::vector<uint8_t> FlatI420(int width, int height, uint8_t y, uint8_t u, uint8_t v) {
  const size_t luma = static_cast<size_t>(width) * height;
  std::vector<uint8_t> frame(luma * 3 / 2);
  std::fill(frame.begin(), frame.begin() + luma, y);
  // For 4x2 the luma fills bytes 0-7, u bytes 8-9 and v bytes 10-11.
  std::fill(frame.begin() + luma, frame.begin() + luma + luma / 4, u);
  std::fill(frame.begin() + luma + luma / 4, frame.end(), v);
  return frame;
}

}  // namespace morvelta::test
