/*
 * Computes colour-bar frames in memory. Draw paints the bars and the block code as planar I420,
 * straight into the caller's buffer when that is the set format, otherwise into the scratch
 * picture i420_, which it then repacks as YUYV or converts to BGR24. SetFormat has to succeed
 * before Draw, because the width starts at zero and is used as a divisor.
 */
#include "platform/video/synthetic_picture.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "platform/video/picture_layout.h"

namespace kx {
namespace {

struct Yuv {
  uint8_t y, u, v;
};

// White, yellow, cyan, green, magenta, red, blue, black (BT.601, studio range).
constexpr Yuv kBars[] = {{235, 128, 128}, {210, 16, 146}, {170, 166, 16}, {145, 54, 34},
                         {106, 202, 222}, {81, 90, 240},  {41, 240, 110}, {16, 128, 128}};
constexpr int kBarCount = 8;
constexpr int kShiftPixelsPerFrame = 4;

constexpr uint32_t kI420 = V4l2FourCc('Y', 'U', '1', '2');
constexpr uint32_t kYuyv = V4l2FourCc('Y', 'U', 'Y', 'V');
constexpr uint32_t kBgr24 = V4l2FourCc('B', 'G', 'R', '3');

uint8_t Clamp(int value) { return static_cast<uint8_t>(std::clamp(value, 0, 255)); }

}  // namespace

bool SyntheticPicture::SetFormat(uint32_t fourcc, int width, int height) {
  // Sizes must be even since the chroma planes have half the width and half the height.
  if ((fourcc != kI420 && fourcc != kYuyv && fourcc != kBgr24) || width <= 0 || height <= 0 ||
      width % 2 != 0 || height % 2 != 0) {
    return false;
  }
  fourcc_ = fourcc;
  width_ = width;
  height_ = height;
  i420_.assign(static_cast<size_t>(width) * height * 3 / 2, 0);
  return true;
}

size_t SyntheticPicture::FrameBytes() const {
  // For 320x240, 76,800 pixels, the result is 153,600 bytes as YUYV, 230,400 as BGR24 and 115,200
  // as I420.
  const size_t pixels = static_cast<size_t>(width_) * height_;
  if (fourcc_ == kYuyv) return pixels * 2;
  if (fourcc_ == kBgr24) return pixels * 3;
  return pixels * 3 / 2;
}

void SyntheticPicture::DrawI420(uint32_t index, BlockCode code, uint8_t* out) {
  const int bar_width = std::max(width_ / kBarCount, 1);
  const int shift =
      static_cast<int>((index * kShiftPixelsPerFrame) % static_cast<uint32_t>(width_));
  uint8_t* y_plane = out;
  uint8_t* u_plane = y_plane + static_cast<ptrdiff_t>(width_) * height_;
  uint8_t* v_plane = u_plane + static_cast<ptrdiff_t>(width_ / 2) * (height_ / 2);
  // At width 320 the bars are 40 wide; in frame 3 the shift is 12, so x = 28 already gives 40 / 40
  // = 1, yellow, whose left edge stood at 40 in frame 0. The last modulo restarts the colours
  // where the width is not a multiple of eight.
  auto bar_at = [&](int x) { return kBars[((x + shift) % width_) / bar_width % kBarCount]; };
  // Every line of a plane is the same: draw one, copy it down.
  for (int x = 0; x < width_; ++x) y_plane[x] = bar_at(x).y;
  for (int x = 0; x < width_ / 2; ++x) {
    const Yuv bar = bar_at(2 * x);
    u_plane[x] = bar.u;
    v_plane[x] = bar.v;
  }
  for (int y = 1; y < height_; ++y) {
    std::memcpy(y_plane + static_cast<ptrdiff_t>(y) * width_, y_plane, width_);
  }
  for (int y = 1; y < height_ / 2; ++y) {
    std::memcpy(u_plane + static_cast<ptrdiff_t>(y) * (width_ / 2), u_plane, width_ / 2);
    std::memcpy(v_plane + static_cast<ptrdiff_t>(y) * (width_ / 2), v_plane, width_ / 2);
  }
  // Written last, so the bars do not cover it.
  WriteBlockCode(y_plane, width_, height_, width_, code);
}

void SyntheticPicture::Draw(uint32_t index, BlockCode code, uint8_t* out) {
  if (fourcc_ == kI420) {
    DrawI420(index, code, out);
    return;
  }
  DrawI420(index, code, i420_.data());
  const uint8_t* y_plane = i420_.data();
  const uint8_t* u_plane = y_plane + static_cast<ptrdiff_t>(width_) * height_;
  const uint8_t* v_plane = u_plane + static_cast<ptrdiff_t>(width_ / 2) * (height_ / 2);
  for (int y = 0; y < height_; ++y) {
    const uint8_t* ys = y_plane + static_cast<ptrdiff_t>(y) * width_;
    const uint8_t* us = u_plane + static_cast<ptrdiff_t>(y / 2) * (width_ / 2);
    const uint8_t* vs = v_plane + static_cast<ptrdiff_t>(y / 2) * (width_ / 2);
    if (fourcc_ == kYuyv) {
      uint8_t* line = out + static_cast<ptrdiff_t>(y) * width_ * 2;
      for (int x = 0; x < width_ / 2; ++x) {
        line[4 * x] = ys[2 * x];
        line[4 * x + 1] = us[x];
        line[4 * x + 2] = ys[2 * x + 1];
        line[4 * x + 3] = vs[x];
      }
      continue;
    }
    uint8_t* line = out + static_cast<ptrdiff_t>(y) * width_ * 3;
    for (int x = 0; x < width_; ++x) {
      // Fixed-point conversion with factors scaled by 256; adding 128 rounds before the shift. For
      // the red bar (81, 90, 240) blue comes to -110 >> 8 = -1, which Clamp lifts to 0, and red to
      // 65306 >> 8 = 255.
      const int c = 298 * (ys[x] - 16), d = us[x / 2] - 128, e = vs[x / 2] - 128;
      line[3 * x] = Clamp((c + 516 * d + 128) >> 8);
      line[3 * x + 1] = Clamp((c - 100 * d - 208 * e + 128) >> 8);
      line[3 * x + 2] = Clamp((c + 409 * e + 128) >> 8);
    }
  }
}

}  // namespace kx
