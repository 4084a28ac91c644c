#pragma once

// Pictures for the converter tests: a smooth synthetic scene (bars, ramps and a moving circle,
// like a test-pattern source) and random bytes.

#include <cstdint>
#include <random>
#include <vector>

namespace morvelta::test {

// I420 of width x height (even sizes), no padding.
std::vector<uint8_t> SceneI420(int width, int height);
// A bottom-up bitmap with `bytes_per_pixel` 3 or 4; the fourth byte is 0xA5.
std::vector<uint8_t> SceneRgb(int width, int height, int bytes_per_pixel);
std::vector<uint8_t> RandomBytes(size_t size, std::mt19937& random);
// An I420 frame with every sample of each plane set to one value.
std::vector<uint8_t> FlatI420(int width, int height, uint8_t y, uint8_t u, uint8_t v);

}  // namespace morvelta::test
