/*
 * Scales a block of samples in place and returns its level, on one of three paths chosen by the
 * gain.
 */
#include "engine/media/audio/capture/gain_level.h"

#include <algorithm>
#include <cmath>

#include "engine/media/audio/capture/capture_constants.h"

namespace morvelta {

uint32_t ApplyGainAndLevel(std::span<int16_t> samples, uint32_t gain) {
  const size_t n = samples.size();
  if (gain < capture::kMuteGain) {
    std::fill(samples.begin(), samples.end(), int16_t{0});
    return 0;
  }
  if (n == 0) return 0;
  uint64_t sum = 0;
  double mean_square = 0;
  if (gain >= capture::kUnityGain) {
    for (size_t i = 0; i < n; i += capture::kLevelStride) {
      const int64_t s = samples[i];
      sum += static_cast<uint64_t>(s * s);
    }
    // Scales the sparse sum back up: 320 samples give 40 squares, and sum * 8 / 320 is their mean.
    mean_square = static_cast<double>(sum) * capture::kLevelStride / static_cast<double>(n);
  } else {
    for (int16_t& sample : samples) {
      // An arithmetic shift: negative samples round toward minus infinity.
      const int64_t scaled = (static_cast<int64_t>(sample) * gain) >> 16;
      // The gain is below 65536 here, so the result fits 16 bits. At gain 32768, 1000 becomes 500
      // and -3 becomes -2.
      sample = static_cast<int16_t>(scaled);
      sum += static_cast<uint64_t>(scaled * scaled);
    }
    mean_square = static_cast<double>(sum) / static_cast<double>(n);
  }
  const double level = std::sqrt(mean_square);
  // The estimate can overshoot: nine samples give two squares times 8 / 9, hence the cap.
  return static_cast<uint32_t>(std::min(level, static_cast<double>(capture::kMaxLevel)));
}

}  // namespace morvelta
