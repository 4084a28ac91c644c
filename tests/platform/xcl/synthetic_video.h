// Test pictures for the codec: a smooth moving gradient with a little seeded noise on luma, so
// that the encoder has detail to spend bits on and every run is the same.
#pragma once

#include <cstdint>
#include <random>
#include <span>
#include <vector>

namespace kx::xcl::test {

class SyntheticVideo {
 public:
  SyntheticVideo(int width, int height, std::uint32_t seed);

  int width() const { return width_; }
  int height() const { return height_; }
  std::size_t FrameBytes() const;

  // The I420 picture of frame `index` (Y, U, V planes back to back).
  std::vector<std::uint8_t> Frame(int index);

 private:
  int width_;
  int height_;
  std::mt19937 noise_;
};

// PSNR over all bytes of two equally long pictures; 99 for identical ones.
double Psnr(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b);

}  // namespace kx::xcl::test
