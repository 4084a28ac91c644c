#include "engine/media/audio/vad/level_detector.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/sys/seeded_random.h"

namespace morvelta {
namespace {

// 16-bit PCM as the player hands it over: little-endian bytes.
std::vector<uint8_t> Pcm16(const std::vector<int16_t>& samples) {
  std::vector<uint8_t> bytes(samples.size() * 2);
  std::memcpy(bytes.data(), samples.data(), bytes.size());
  return bytes;
}

std::vector<int16_t> Noise(kx::Random& random, size_t n, int32_t amplitude) {
  std::vector<int16_t> samples(n);
  for (int16_t& s : samples) {
    s = static_cast<int16_t>(static_cast<int32_t>(random.NextBelow(2 * amplitude + 1)) - amplitude);
  }
  return samples;
}

class LevelDetectorTest : public testing::Test {
 protected:
  kx::SeededRandom random_{42};
  LevelDetector detector_{random_};
};

TEST_F(LevelDetectorTest, AcceptsOnlySupportedRatesAndWidths) {
  const struct {
    int32_t rate_hz;
    int32_t bits;
    bool ok;
  } cases[] = {
      {3000, 16, false}, {8000, 12, false}, {3999, 8, false}, {96001, 16, false},
      {8000, 0, false},  {4000, 8, true},   {8000, 16, true}, {96000, 16, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rate_hz << " Hz, " << c.bits << " bits");
    EXPECT_EQ(detector_.Create(c.rate_hz, c.bits), c.ok);
  }
}

TEST_F(LevelDetectorTest, ZerosDecideSilenceOnceTheHangoverHasRunOut) {
  const struct {
    int32_t rate_hz;
    int32_t bits;
  } cases[] = {{8000, 16}, {16000, 16}, {8000, 8}, {11025, 16}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rate_hz << " Hz, " << c.bits << " bits");
    ASSERT_TRUE(detector_.Create(c.rate_hz, c.bits));
    // 20 ms blocks of digital silence (8-bit silence is 128).
    const size_t samples = static_cast<size_t>(c.rate_hz / 1000 * 20);
    const std::vector<uint8_t> block(c.bits == 8 ? samples : 2 * samples, c.bits == 8 ? 128 : 0);
    for (int i = 0; i < 12; ++i) EXPECT_TRUE(detector_.Decide(block)) << "block " << i;
    EXPECT_FALSE(detector_.Decide(block));
    EXPECT_FALSE(detector_.Decide(block));
    EXPECT_EQ(detector_.voice_state(), LevelDetector::kSilence);
    EXPECT_EQ(detector_.transitions(), 0);  // from the undecided start, not from voice
  }
}

TEST_F(LevelDetectorTest, LoudSpeechDecidesVoiceAtOnceAndHangsOver) {
  ASSERT_TRUE(detector_.Create(8000, 16));
  for (int i = 0; i < 50; ++i) detector_.Decide(Pcm16(Noise(random_, 160, 30)));
  ASSERT_EQ(detector_.voice_state(), LevelDetector::kSilence);
  EXPECT_TRUE(detector_.Decide(Pcm16(Noise(random_, 160, 12000))));
  EXPECT_EQ(detector_.voice_state(), LevelDetector::kVoice);
  EXPECT_EQ(detector_.transitions(), 1);
  // Back to the quiet background: the smoothed energy falls slowly (about 128 ms per
  // e-fold) and 240 ms of hangover follow, so voice lasts a while but ends within 2 s.
  int voice_blocks = 0;
  while (voice_blocks < 100 && detector_.Decide(Pcm16(Noise(random_, 160, 30)))) ++voice_blocks;
  EXPECT_GE(voice_blocks, 12);
  EXPECT_LT(voice_blocks, 100);
  EXPECT_EQ(detector_.voice_state(), LevelDetector::kSilence);
  EXPECT_EQ(detector_.transitions(), 2);
}

// Full-scale alternation drives the smoothed energy past 2^32; a 32-bit energy would wrap
// and fall silent.
TEST_F(LevelDetectorTest, FullScaleSignalStaysVoice) {
  ASSERT_TRUE(detector_.Create(8000, 16));
  std::vector<int16_t> square(160);
  for (size_t i = 0; i < square.size(); ++i) square[i] = i % 2 ? 32767 : -32768;
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(detector_.Decide(Pcm16(square))) << i;
  EXPECT_GT(detector_.energy(), int64_t{1} << 32);
  EXPECT_EQ(detector_.voice_state(), LevelDetector::kVoice);
}

// The noise floor follows the background up in 1.5 dB steps (one per 1.2 s of hold) and
// drops at once to a lower background.
TEST_F(LevelDetectorTest, NoiseFloorRisesSlowlyAndFallsAtOnce) {
  ASSERT_TRUE(detector_.Create(8000, 16));
  for (int i = 0; i < 100; ++i) detector_.Decide(Pcm16(Noise(random_, 160, 20)));
  const float quiet_floor = detector_.noise_floor_db();
  // 2 s of a background 20 dB louder: at most two hold periods, so at most two steps.
  for (int i = 0; i < 100; ++i) detector_.Decide(Pcm16(Noise(random_, 160, 200)));
  EXPECT_GT(detector_.noise_floor_db(), quiet_floor);
  EXPECT_LE(detector_.noise_floor_db(), quiet_floor + 2 * LevelDetector::kFloorStepDb + 0.01f);
  for (int i = 0; i < 20; ++i) detector_.Decide(Pcm16(Noise(random_, 160, 20)));
  EXPECT_NEAR(detector_.noise_floor_db(), quiet_floor, 3.0f);
}

TEST_F(LevelDetectorTest, OffModeCallsEverythingVoice) {
  ASSERT_TRUE(detector_.Create(8000, 16));
  detector_.set_mode(LevelDetector::kModeOff);
  const std::vector<uint8_t> zeros(320, 0);
  for (int i = 0; i < 30; ++i) EXPECT_TRUE(detector_.Decide(zeros));
  EXPECT_FALSE(detector_.comfort_noise().learned());
}

TEST_F(LevelDetectorTest, OnlyTheLearningModeTeachesTheComfortNoise) {
  const struct {
    uint32_t mode;
    bool learns;
  } cases[] = {{LevelDetector::kModeLearn, true}, {1, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    ASSERT_TRUE(detector_.Create(8000, 16));
    detector_.set_mode(c.mode);
    for (int i = 0; i < 20; ++i) detector_.Decide(Pcm16(Noise(random_, 160, 50)));
    EXPECT_EQ(detector_.comfort_noise().learned(), c.learns);
  }
}

TEST_F(LevelDetectorTest, OddAndEmptyBlocksAreHarmless) {
  EXPECT_TRUE(detector_.Decide(std::vector<uint8_t>(10, 1)));  // before Create: voice
  ASSERT_TRUE(detector_.Create(8000, 16));
  for (size_t bytes : {0u, 1u, 3u, 81u, 1001u}) {
    SCOPED_TRACE(bytes);
    detector_.Decide(std::vector<uint8_t>(bytes, 0x7F));
  }
  EXPECT_GE(detector_.comfort_noise().amplitude(), 0);
}

}  // namespace
}  // namespace morvelta
