/*
 * Builds scripted cameras and their frames as plain values, which a test adjusts before it hands
 * them to the fake V4L2 device. Frames are drawn tight by one synthetic picture and then spread
 * out line by line when padding is asked for. The padding given for the frames has to match the
 * line padding set on the camera, since nothing here ties the two together.
 */
#include "tests/engine/media/video/capture/fake_cameras.h"

#include <utility>

#include "platform/video/synthetic_picture.h"

namespace morvelta::testing {

kx::FakeFormat DiscreteFormat(uint32_t fourcc, std::vector<std::pair<uint32_t, uint32_t>> sizes) {
  kx::FakeFormat format;
  format.fourcc = fourcc;
  format.description = "scripted";
  for (const auto& size : sizes) {
    format.sizes.push_back(kx::FakeSize::Discrete(size.first, size.second));
  }
  return format;
}

kx::FakeCamera Camera(std::string node, std::string card, std::vector<kx::FakeFormat> formats) {
  kx::FakeCamera camera;
  camera.node = std::move(node);
  camera.card = std::move(card);
  camera.formats = std::move(formats);
  return camera;
}

namespace {

// Expects a tight picture of the given size and copies it with filler after each line. For planar
// 4:2:0 at 352x288 with padding 32, luma lines grow from 352 to 384 bytes and chroma lines from
// 176 to 192.
std::vector<uint8_t> Padded(const std::vector<uint8_t>& tight, uint32_t fourcc, int width,
                            int height, uint32_t padding) {
  if (padding == 0) return tight;
  const size_t line = static_cast<size_t>(width) * kx::LineBytesPerPixel(fourcc);
  std::vector<uint8_t> out;
  auto put = [&](size_t base, size_t lines, size_t bytes, size_t pad) {
    for (size_t i = 0; i < lines; ++i) {
      out.insert(out.end(), tight.begin() + base + i * bytes,
                 tight.begin() + base + (i + 1) * bytes);
      out.insert(out.end(), pad, 0x77);
    }
  };
  const size_t h = static_cast<size_t>(height);
  put(0, h, line, padding);
  // The two chroma planes follow the luma, each a quarter of its size with half the lines at half
  // the width, so the second starts at line * h * 5 / 4.
  if (kx::IsPlanar420(fourcc)) {
    put(line * h, h / 2, line / 2, padding / 2);
    put(line * h + line * h / 4, h / 2, line / 2, padding / 2);
  }
  return out;
}

}  // namespace

std::vector<kx::FakeFrame> BlockCodeFrames(uint32_t fourcc, int width, int height, int count,
                                           int64_t interval_us, uint32_t line_padding) {
  kx::SyntheticPicture picture;
  picture.SetFormat(fourcc, width, height);
  std::vector<kx::FakeFrame> frames;
  for (int i = 1; i <= count; ++i) {
    kx::FakeFrame frame;
    frame.timestamp_us = i * interval_us;
    frame.data.resize(picture.FrameBytes());
    // Both code fields are 16 bits wide, so i * 100 wraps from frame 656 on: 65600 becomes 64.
    picture.Draw(static_cast<uint32_t>(i),
                 kx::BlockCode{static_cast<uint16_t>(i), static_cast<uint16_t>(i * 100)},
                 frame.data.data());
    frame.data = Padded(frame.data, fourcc, width, height, line_padding);
    frames.push_back(std::move(frame));
  }
  return frames;
}

}  // namespace morvelta::testing
