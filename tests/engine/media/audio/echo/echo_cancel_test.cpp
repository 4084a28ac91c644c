/*
 * Drives the echo suppressor with synthetic far and near blocks and checks its results and the
 * state it exposes. A core must pass Init with a block size before it accepts blocks, and from
 * then on each span must have that length. LearnNoise and CalibrateEcho prepare the noise and
 * coupling values, while Suppress and SuppressWhole process a block and report refusal by
 * returning false. Random input comes from fixed seeds, so every run sees the same samples.
 */
#include "engine/media/audio/echo/echo_cancel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "platform/sys/seeded_random.h"

namespace morvelta {
namespace {

constexpr int kN = 960;

// Both ends of the range are included, so the amplitude must fit in 16 bits. The generator is
// passed by reference and moves on, so successive blocks differ.
std::vector<int16_t> Noise(std::mt19937& rng, int n, int amplitude) {
  std::uniform_int_distribution<int> u(-amplitude, amplitude);
  std::vector<int16_t> x(n);
  for (int16_t& v : x) v = static_cast<int16_t>(u(rng));
  return x;
}

TEST(EchoCancel, SizesAndRefusedBlockSizes) {
  struct Case {
    int n;
    bool ok;
    int far_frames;
    int near_frames;
  };
  // Pairs at the limits pin the accepted range: 767 is refused and 768 taken, 6015 taken and 6016
  // refused. A refused size must leave both frame counts at 0.
  const Case cases[] = {
      {-1, false, 0, 0},   {0, false, 0, 0},       {240, false, 0, 0},   {767, false, 0, 0},
      {768, true, 36, 20}, {960, true, 36, 20},    {2640, true, 92, 48}, {6015, true, 196, 100},
      {6016, false, 0, 0}, {1 << 30, false, 0, 0},
  };
  kx::SeededRandom random(1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.n);
    EchoCancel core(random);
    EXPECT_EQ(core.Init(false, c.n), c.ok);
    EXPECT_EQ(core.initialized(), c.ok);
    EXPECT_EQ(core.far_frames(), c.far_frames);
    EXPECT_EQ(core.near_frames(), c.near_frames);
  }
}

TEST(EchoCancel, RefusesBlocksItCannotTake) {
  kx::SeededRandom random(1);
  EchoCancel core(random);
  std::vector<int16_t> block(kN, 5);
  // 77 marks the output, so that a refused call which wrote anything is noticed below.
  std::vector<int16_t> out(kN, 77);
  EXPECT_FALSE(core.Suppress(block, block, out)) << "not initialised";
  EXPECT_FALSE(core.SuppressWhole(block, block, out));
  core.LearnNoise(block);  // no effect, no crash
  core.CalibrateEcho(block, 2048);

  ASSERT_TRUE(core.Init(true, kN));
  std::vector<int16_t> short_block(kN - 1, 5);
  EXPECT_FALSE(core.Suppress(short_block, block, out));
  EXPECT_FALSE(core.Suppress(block, short_block, out));
  // Both inputs fit here and only the output is one sample short.
  EXPECT_FALSE(core.SuppressWhole(block, block, std::span<int16_t>(out).first(kN - 1)));
  EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](int16_t v) { return v == 77; }));
  core.LearnNoise(short_block);
  // 1000 is the value from before any learning, compared exactly because nothing may have touched
  // it.
  EXPECT_EQ(core.near_noise()[3], 1000.0) << "a wrong-sized block teaches nothing";
  core.CalibrateEcho(block, 0);
  core.CalibrateEcho(block, 1 << 20);
  EXPECT_EQ(core.coupling()[3], 0.5) << "a noise span out of range calibrates nothing";

  core.Release();
  EXPECT_FALSE(core.initialized());
  EXPECT_FALSE(core.Suppress(block, block, out));
}

TEST(EchoCancel, SilentFarEndEstimatesTheNoiseFloor) {
  kx::SeededRandom random(2);
  std::mt19937 rng(2);
  EchoCancel core(random);
  ASSERT_TRUE(core.Init(true, kN));
  for (int i = 0; i < 5; ++i) core.LearnNoise(Noise(rng, kN, 300));
  // With a silent far end the estimate should come from the learned near noise alone, the same in
  // each frame.
  const std::vector<int16_t> far(kN, 0);
  std::vector<int16_t> out(kN);
  ASSERT_TRUE(core.Suppress(far, Noise(rng, kN, 3000), out));

  // For example, an echo level factor of 0.3 gives 1.2 + 0.03 = 1.23 times the noise.
  const double factor = 1.2 + 0.1 * core.echo_level_factor();
  const std::span<const float> estimate = core.echo_estimate();
  ASSERT_EQ(estimate.size(), static_cast<size_t>(core.far_frames()) * 256);
  for (int j = 0; j < core.far_frames(); ++j) {
    for (int k = 0; k < 256; ++k) {
      const double want = factor * core.near_noise()[k];
      ASSERT_NEAR(estimate[j * 256 + k], want, want * 1e-6) << j << "," << k;
    }
  }
}

// The near block hears the far window 3 reduced frames (384 samples) into it, at about the
// start coupling's level.
TEST(EchoCancel, FrameOffsetIsZeroWithoutSearchAndFoundWithIt) {
  for (bool search : {false, true}) {
    SCOPED_TRACE(search);
    kx::SeededRandom random(3);
    std::mt19937 rng(3);
    EchoCancel core(random);
    ASSERT_TRUE(core.Init(search, kN));
    // A quiet room, so that the estimate follows the far magnitudes rather than the floor.
    for (int i = 0; i < 40; ++i) core.LearnNoise(Noise(rng, kN, 10));
    std::vector<int16_t> stream;
    std::vector<int16_t> out(kN);
    for (int block = 0; block < 6; ++block) {
      // Loud bursts make the alignment unambiguous.
      std::vector<int16_t> far = Noise(rng, kN, 2000);
      for (int t = 0; t < kN; ++t) {
        // Each block has six stretches of 160 samples, of which two are eight times louder. Their
        // place shifts with the block: stretches 0 and 3 in block 0, 2 and 5 in block 1. The peak
        // of 2000 * 8 = 16000 still fits in 16 bits.
        if ((t / 160 + block) % 3 == 0) far[t] = static_cast<int16_t>(far[t] * 8);
      }
      stream.insert(stream.end(), far.begin(), far.end());
      if (block == 0) {
        ASSERT_TRUE(core.Suppress(far, std::vector<int16_t>(kN, 0), out));  // fills the window
        continue;
      }
      // The stream already ends with the current far block, so this is the start of the one
      // before. Reading from 384 on takes its last 576 samples and then the first 384 of the
      // current block.
      const size_t previous_start = stream.size() - 2 * kN;
      std::vector<int16_t> near(kN);
      for (int t = 0; t < kN; ++t)
        near[t] = static_cast<int16_t>(stream[previous_start + 384 + t] * 3 / 4);
      ASSERT_TRUE(core.Suppress(far, near, out));
      // 384 samples / 128 per reduced frame = 3.
      EXPECT_EQ(core.frame_offset(), search ? 3 : 0) << "block " << block;
    }
  }
}

TEST(EchoCancel, OutputSaturatesInsteadOfWrapping) {
  for (bool whole : {false, true}) {
    SCOPED_TRACE(whole);
    kx::SeededRandom random(4);
    EchoCancel core(random);
    ASSERT_TRUE(core.Init(false, kN));
    const std::vector<int16_t> far(kN, 0);
    std::vector<int16_t> near(kN);
    // A full-scale square wave that flips every 64 samples, so that any overshoot in the
    // reconstruction passes the 16-bit range.
    for (int t = 0; t < kN; ++t) near[t] = (t / 64) % 2 == 0 ? 32767 : -32768;
    std::vector<int16_t> out(kN);
    bool hit_top = false;
    bool hit_bottom = false;
    for (int block = 0; block < 4; ++block) {
      ASSERT_TRUE(whole ? core.SuppressWhole(far, near, out) : core.Suppress(far, near, out));
      // Away from the block edges the reconstruction sits at full scale with the same sign.
      for (int t = 96; t < kN - 96; ++t) {
        // Leaves out the samples next to each flip, where ringing may upset sign and level;
        // positions 8 to 56 of each stretch are checked.
        if (t % 64 < 8 || t % 64 > 56) continue;
        // A wrapped sample would show here as a flipped sign: 32768 stored in 16 bits reads as
        // -32768.
        ASSERT_EQ(out[t] > 0, near[t] > 0) << t;
        ASSERT_GT(std::abs(static_cast<int>(out[t])), 20000) << t;
      }
      // Collected over all four blocks. Touching both limits shows that the clipping range was
      // really reached.
      hit_top |= *std::max_element(out.begin(), out.end()) == 32767;
      hit_bottom |= *std::min_element(out.begin(), out.end()) == -32768;
    }
    EXPECT_TRUE(hit_top);
    EXPECT_TRUE(hit_bottom);
  }
}

TEST(EchoCancel, DigitalSilenceKeepsEveryStateFinite) {
  kx::SeededRandom random(5);
  EchoCancel core(random);
  ASSERT_TRUE(core.Init(true, kN));
  const std::vector<int16_t> silence(kN, 0);
  std::vector<int16_t> out(kN);
  // All-zero input brings energies to zero, where a ratio such as 0 / 0 would become NaN and stay
  // in any running average.
  for (int i = 0; i < 14; ++i) core.LearnNoise(silence);
  for (int i = 0; i < 14; ++i) core.CalibrateEcho(silence, 2048);
  for (int i = 0; i < 300; ++i) {
    ASSERT_TRUE(core.Suppress(silence, silence, out));
  }
  EXPECT_EQ(core.echo_level_factor(), 0.3) << "no echo heard";
  for (int k = 0; k < 256; ++k) {
    ASSERT_TRUE(std::isfinite(core.near_noise()[k]));
    ASSERT_TRUE(std::isfinite(core.far_floor()[k]));
    ASSERT_TRUE(std::isfinite(core.near_floor()[k]));
    ASSERT_GE(core.far_floor()[k], 0.0);
  }
  EXPECT_TRUE(std::isfinite(core.level()));
  // The 28 learning and calibration calls are not counted, just the 300 suppressed blocks.
  EXPECT_EQ(core.blocks(), 300u);
}

}  // namespace
}  // namespace morvelta
