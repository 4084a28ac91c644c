#pragma once

// Scripted cameras for the capture tests: formats and sizes, and frames that carry the
// synthetic camera's picture with a block code per frame.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/video/fake/fake_v4l2_device.h"
#include "platform/video/picture_layout.h"

namespace morvelta::testing {

inline constexpr uint32_t kYu12 = kx::V4l2FourCc('Y', 'U', '1', '2');
inline constexpr uint32_t kYuyv = kx::V4l2FourCc('Y', 'U', 'Y', 'V');
inline constexpr uint32_t kBgr3 = kx::V4l2FourCc('B', 'G', 'R', '3');
inline constexpr uint32_t kMjpg = kx::V4l2FourCc('M', 'J', 'P', 'G');
inline constexpr uint32_t kYv12 = kx::V4l2FourCc('Y', 'V', '1', '2');

kx::FakeFormat DiscreteFormat(uint32_t fourcc, std::vector<std::pair<uint32_t, uint32_t>> sizes);
kx::FakeCamera Camera(std::string node, std::string card, std::vector<kx::FakeFormat> formats);

// `count` frames of `fourcc` at w x h, frame i (from 1) with block code {i, i * 100} and
// captured at i * interval_us, laid out with `line_padding` bytes after every luma (or
// packed) line and half as many after every chroma line, as a driver pads them.
std::vector<kx::FakeFrame> BlockCodeFrames(uint32_t fourcc, int width, int height, int count,
                                           int64_t interval_us, uint32_t line_padding = 0);

}  // namespace morvelta::testing
