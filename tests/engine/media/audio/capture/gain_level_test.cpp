#include "engine/media/audio/capture/gain_level.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace morvelta {
namespace {

TEST(GainLevelTest, GainScalesMutesOrLeavesSamplesAndMeasuresTheLevel) {
  // Every eighth sample (from the first) is 800, the others 100: the unity-gain level sees
  // only the 800s.
  std::vector<int16_t> pattern(960);
  for (size_t i = 0; i < pattern.size(); ++i) pattern[i] = i % 8 == 0 ? 800 : 100;
  const double pattern_rms = std::sqrt((800.0 * 800 + 7 * 100.0 * 100) / 8);

  struct Case {
    const char* name;
    uint32_t gain;
    std::vector<int16_t> in;
    std::vector<int16_t> out;  // empty: unchanged
    uint32_t level;
  };
  const Case cases[] = {
      {"14 mutes", 14, {1000, -1000, 32767}, {0, 0, 0}, 0},
      {"0 mutes", 0, {5}, {0}, 0},
      {"15 scales", 15, {32767, -32768, 1}, {7, -8, 0}, 6},
      {"65535 leaves samples, every eighth measured", 65535, pattern, {}, 800},
      {"65520 is unity too", 65520, pattern, {}, 800},
      {"32768 halves, shifting arithmetically",
       32768,
       {1000, -1000, -3, 3},
       {500, -500, -2, 1},
       353},
      {"65519 scales", 65519, {16000}, {15995}, 15995},
      {"a full-scale block stays within the sum",
       65535,
       std::vector<int16_t>(65536, -32768),
       {},
       32767},
      {"a full-scale block scaled", 65519, std::vector<int16_t>(65536, 32767),
       std::vector<int16_t>(65536, 32758), 32758},
      {"nothing", 40000, {}, {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<int16_t> samples = c.in;
    EXPECT_EQ(ApplyGainAndLevel(samples, c.gain), c.level);
    EXPECT_EQ(samples, c.out.empty() ? c.in : c.out);
  }
  // The plain root-mean-square of the pattern at a gain just below unity, for comparison.
  std::vector<int16_t> scaled = pattern;
  EXPECT_NEAR(ApplyGainAndLevel(scaled, 65519), pattern_rms, 1.0);
}

}  // namespace
}  // namespace morvelta
