#pragma once

// Pictures as the engine presents them (32-bit B,G,R,X, bottom row first) and a way to read
// what a panel shows, for the video panel's tests.

#include <QColor>
#include <QImage>
#include <cstdint>
#include <functional>
#include <vector>

namespace brisvane::testing {

// width x height pixels, bottom row first, each the colour `top_down(x, y)` gives for the row
// y counted from the top.
inline std::vector<uint8_t> BottomUp(int width, int height,
                                     const std::function<QColor(int x, int y)>& top_down) {
  std::vector<uint8_t> pixels(static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
  for (int y = 0; y < height; ++y) {
    uint8_t* row = pixels.data() + static_cast<size_t>(height - 1 - y) * width * 4;
    for (int x = 0; x < width; ++x) {
      const QColor c = top_down(x, y);
      row[4 * x] = static_cast<uint8_t>(c.blue());
      row[4 * x + 1] = static_cast<uint8_t>(c.green());
      row[4 * x + 2] = static_cast<uint8_t>(c.red());
      row[4 * x + 3] = 0;
    }
  }
  return pixels;
}

}  // namespace brisvane::testing
