/*
 * Draws moving I420 pictures from sine waves plus seeded luma noise, and measures how far two
 * pictures differ. The noise generator is the only state carried from frame to frame.
 */
#include "tests/platform/xcl/synthetic_video.h"

#include <algorithm>
#include <cmath>

namespace kx::xcl::test {

namespace {
constexpr int kNoiseAmplitude = 3;

// Rounding comes before the clamp, so 255.4 becomes 255 and a value out of range does not wrap
// around.
std::uint8_t Clamp(double value) {
  return static_cast<std::uint8_t>(std::clamp(std::lround(value), 0L, 255L));
}
}  // namespace

SyntheticVideo::SyntheticVideo(int width, int height, std::uint32_t seed)
    : width_(width), height_(height), noise_(seed) {}

std::size_t SyntheticVideo::FrameBytes() const {
  return static_cast<std::size_t>(width_) * height_ * 3 / 2;
}

// Each call draws fresh noise, so the same index asked for twice gives different luma. Runs repeat
// only with the same seed and the same order of calls.
std::vector<std::uint8_t> SyntheticVideo::Frame(int index) {
  std::vector<std::uint8_t> frame(FrameBytes());
  std::uniform_int_distribution<int> noise(-kNoiseAmplitude, kNoiseAmplitude);
  const double t = index;
  std::uint8_t* y = frame.data();
  for (int row = 0; row < height_; ++row) {
    for (int col = 0; col < width_; ++col) {
      // The waves and noise add up to at most 103 around 128, so luma stays within 25 to 231.
      const double value = 128 + 60 * std::sin((col + 3 * t) / 40.0) +
                           40 * std::cos((row - 2 * t) / 30.0) + noise(noise_);
      y[row * width_ + col] = Clamp(value);
    }
  }
  const int chroma_width = width_ / 2;
  const int chroma_height = height_ / 2;
  std::uint8_t* u = y + static_cast<std::size_t>(width_) * height_;
  std::uint8_t* v = u + static_cast<std::size_t>(chroma_width) * chroma_height;
  for (int row = 0; row < chroma_height; ++row) {
    for (int col = 0; col < chroma_width; ++col) {
      u[row * chroma_width + col] = Clamp(128 + 30 * std::sin((col + row + t) / 25.0));
      v[row * chroma_width + col] = Clamp(128 + 30 * std::cos((col - row - 2 * t) / 30.0));
    }
  }
  return frame;
}

double Psnr(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  if (a.size() != b.size() || a.empty()) return 0;
  double sum = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const double d = static_cast<double>(a[i]) - b[i];
    sum += d * d;
  }
  // Identical pictures would divide by zero below.
  if (sum == 0) return 99;
  // If every byte is off by one, sum equals the size and the result is about 48.1 dB.
  return 10 * std::log10(255.0 * 255.0 * static_cast<double>(a.size()) / sum);
}

}  // namespace kx::xcl::test
