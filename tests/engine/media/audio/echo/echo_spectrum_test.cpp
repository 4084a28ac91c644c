/*
 * Checks the echo canceller's numeric rules and spectrum helpers against values worked out by
 * hand. The first tests cover scalar rules: how the suppression level follows its target, how a
 * measure selects that target, and how coupling and far level become factors. The others cover
 * smoothing over 256 bins, halving and smoothing a grid along either axis, and the spectrum of one
 * block. Each test calls the functions directly on its own buffers, and the smoothing functions
 * overwrite their input.
 */
#include "engine/media/audio/echo/echo_spectrum.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "engine/media/audio/echo/dct256.h"
#include "engine/media/audio/echo/echo_rules.h"

namespace morvelta::echo {
namespace {

TEST(EchoLevel, JumpsUpAtOnceAndFallsOverTwelveBlocks) {
  double level = 2.0;
  level = NextSuppressionLevel(level, 7);
  EXPECT_EQ(level, 7.0);
  // The falling step depends on both the level and its distance from the target 2: 0.5 down to
  // 4.0, then 0.3 while the level is above 3, then 0.5 again. The last step would give 2.3 - 0.5 =
  // 1.8 and is held at 2.0.
  const double expected[] = {6.5, 6.0, 5.5, 5.0, 4.5, 4.0, 3.7, 3.4, 3.1, 2.8, 2.3, 2.0};
  for (double want : expected) {
    level = NextSuppressionLevel(level, 2);
    EXPECT_NEAR(level, want, 1e-9);
  }
  EXPECT_EQ(NextSuppressionLevel(level, 2), 2.0) << "stays at the target";
}

TEST(EchoLevel, StepRulesByDistanceAndHeight) {
  struct Case {
    double level;
    int target;
    double want;
  };
  // For the same distance band the step grows as the level gets lower: within 2 of the target it
  // is 0.2 from 8.0, 0.3 from 4.0 and 0.5 from 2.5. It also grows with distance: from 4.5 it is
  // 0.5 towards 2 but 0.8 towards 1.
  const Case cases[] = {
      {8.0, 7, 7.8},  // within 2, above 5
      {4.0, 3, 3.7},  // within 2, above 3
      {2.5, 1, 2.0},  // within 2, otherwise
      {1.0, 0, 0.0},  // at or below 1: to the target
      {8.0, 5, 7.7},  // 2..3 below, above 5
      {4.5, 2, 4.0},  // 2..3 below, 3..5
      {2.5, 0, 1.7},  // 2..3 below, 1..3
      {9.0, 0, 8.5},  // further, above 5
      {4.5, 1, 3.7},  // further, 3..5
      {3.0, 0, 2.2},  // 2..3 below at the top of 1..3
      {0.0, 9, 9.0},  // up at once
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.level << " -> " << c.target);
    EXPECT_NEAR(NextSuppressionLevel(c.level, c.target), c.want, 1e-9);
  }
}

TEST(EchoLevel, TargetFromMeasureThresholds) {
  struct Case {
    double u;
    int want;
  };
  // A threshold belongs to the higher target: 0.029 gives 0 but 0.03 gives 1. From 0.3 on the
  // target stays at 9, however large the measure.
  const Case cases[] = {{0.0, 0}, {0.029, 0}, {0.03, 1}, {0.079, 2},
                        {0.2, 7}, {0.29, 8},  {0.3, 9},  {5.0, 9}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.u);
    EXPECT_EQ(SuppressionTarget(c.u), c.want);
  }
}

TEST(EchoRules, EchoLevelFactorByMeanCoupling) {
  struct Case {
    double d;
    double want;
  };
  // The factor rises with the coupling from 0.3 and is capped at 1.0, so even a coupling of 40
  // cannot raise the echo estimate further.
  const Case cases[] = {{0.0, 0.3}, {0.2, 0.5},   {0.35, 0.7}, {0.45, 0.8}, {0.5, 0.85},
                        {0.7, 0.9}, {0.99, 0.95}, {1.0, 0.98}, {1.5, 1.0},  {40.0, 1.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.d);
    EXPECT_EQ(EchoLevelFactor(c.d), c.want);
  }
}

TEST(EchoRules, FarActivityRamps) {
  struct Case {
    double f, g, want, want_whole;
  };
  // The block-wide variant needs a far signal much further above the floor: 151 over 100 is full
  // activity per bin but still 0 for the block. Below a floor of 50 the ratio no longer decides:
  // 110 over 40 is 2.75 times the floor yet gives 0.08, while 251 over 100 gives 1.
  const Case cases[] = {
      {0.0, 0.0, 0.0, 0.0},       // silence with a zero floor: no division by zero
      {100.0, 100.0, 0.0, 0.0},   // at the floor
      {130.0, 100.0, 0.2, 0.0},   // ramp of the per-bin variant
      {151.0, 100.0, 1.0, 0.0},   //
      {240.0, 100.0, 1.0, 0.16},  // ramp of the block-wide variant
      {251.0, 100.0, 1.0, 1.0},   //
      {110.0, 40.0, 1.0, 0.08},   // block-wide with a floor below 50: absolute scale
      {126.0, 40.0, 1.0, 1.0},    //
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.f << " over " << c.g);
    EXPECT_NEAR(FarActivity(c.f, c.g), c.want, 1e-12);
    EXPECT_NEAR(FarActivityWhole(c.f, c.g), c.want_whole, 1e-12);
  }
}

TEST(EchoSpectrum, LogSmoothOfZerosIsZeroNotNan) {
  std::vector<double> v(256, 4.0);
  v[10] = 0.0;
  LogSmooth(v.data());
  // The logarithm of 0 is minus infinity, which pulls each average it enters down to 0. The
  // smoothing reaches one bin to either side, so bins 9 to 11 become 0 and bin 12 keeps its value.
  for (int k = 9; k <= 11; ++k) EXPECT_EQ(v[k], 0.0) << k;
  EXPECT_NEAR(v[12], 4.0, 1e-12);
  EXPECT_NEAR(v[100], 4.0, 1e-12);

  std::vector<double> zeros(256, 0.0);
  LogSmooth(zeros.data());
  for (double x : zeros) EXPECT_EQ(x, 0.0);
}

TEST(EchoSpectrum, LogSmoothAveragesLogarithms) {
  std::vector<double> v(256, 1.0);
  // The logarithms are 4 here and 0 elsewhere. Weights of 1/4, 1/2 and 1/4 give 2 in this bin and
  // 1 in its neighbours, hence exp(2) and exp(1).
  v[50] = std::exp(4.0);
  LogSmooth(v.data());
  EXPECT_NEAR(v[49], std::exp(1.0), 1e-9);
  EXPECT_NEAR(v[50], std::exp(2.0), 1e-9);
  EXPECT_NEAR(v[51], std::exp(1.0), 1e-9);
  v.assign(256, 1.0);
  v[0] = 100.0;
  LogSmooth(v.data());
  EXPECT_EQ(v[0], 100.0) << "ends kept";
}

TEST(EchoSpectrum, LinearSmoothTreatsTheEnds) {
  std::vector<double> v(256, 0.0);
  v[0] = 8.0;
  v[128] = 8.0;
  LinearSmooth(v.data(), 1);
  // Half of 8: the end bin does not stand in for its missing neighbour, which would give 6.
  EXPECT_EQ(v[0], 4.0);
  EXPECT_EQ(v[1], 2.0);
  EXPECT_EQ(v[127], 2.0);
  EXPECT_EQ(v[128], 4.0);
  EXPECT_EQ(v[129], 2.0);
  LinearSmooth(v.data(), 2);
  double sum = 0.0;
  for (double x : v) sum += x;
  EXPECT_GT(sum, 0.0);
}

TEST(EchoSpectrum, DownsampleKeepsTheEndsAndWeightsTheMiddle) {
  // One row of 8 bins -> 4.
  const std::vector<float> row = {1, 2, 3, 4, 5, 6, 7, 8};
  std::vector<float> out(4);
  DownsampleAlongBins(row.data(), 1, 8, out.data());
  EXPECT_FLOAT_EQ(out[0], 1.0f);
  // Output bin o weights the four inputs 2o - 1 to 2o + 2, here the values 2, 3, 4 and 5, giving
  // 3.5. At both ends that window would leave the row, so the input at 2o is copied instead: 1 and
  // 7.
  EXPECT_FLOAT_EQ(out[1], (2 + 5) * 0.125f + (3 + 4) * 0.375f);
  EXPECT_FLOAT_EQ(out[2], (4 + 7) * 0.125f + (5 + 6) * 0.375f);
  EXPECT_FLOAT_EQ(out[3], 7.0f);

  // The same data as a column of 8 frames of one bin each, and 2 columns.
  std::vector<float> grid(16);
  for (int r = 0; r < 8; ++r) {
    grid[2 * r] = row[r];
    // The second column is the negated first, so mixing up the columns while stepping through the
    // frames would give wrong sums.
    grid[2 * r + 1] = -row[r];
  }
  std::vector<float> down(8);
  DownsampleAlongFrames(grid.data(), 8, 2, down.data());
  for (int o = 0; o < 4; ++o) {
    EXPECT_FLOAT_EQ(down[2 * o], out[o]);
    EXPECT_FLOAT_EQ(down[2 * o + 1], -out[o]);
  }
}

TEST(EchoSpectrum, GridSmoothingAlongEitherAxisAgrees) {
  const std::vector<float> line = {4, 0, 0, 8, 0, 0};
  std::vector<float> row = line;
  SmoothAlongBins(row.data(), 1, 6);
  // Each result uses the neighbours' values from before the smoothing: bin 1 is 4 / 4 = 1, whereas
  // the already halved 2 in bin 0 would give 0.5.
  const std::vector<float> want = {2, 1, 2, 4, 2, 0};
  for (int i = 0; i < 6; ++i) EXPECT_FLOAT_EQ(row[i], want[i]) << i;

  std::vector<float> column = line;
  // One value is enough because each frame of this grid has a single bin.
  float scratch[1];
  SmoothAlongFrames(column.data(), 6, 1, scratch);
  for (int i = 0; i < 6; ++i) EXPECT_FLOAT_EQ(column[i], want[i]) << i;
}

TEST(EchoSpectrum, BlockSpectrumNeedsAWholeFrame) {
  AlignedFloats frame = MakeAlignedFloats(256);
  AlignedFloats coefficients = MakeAlignedFloats(256);
  std::vector<int16_t> x(960, 0);
  // -1 marks bins that were not written: the refused call with 256 samples must leave the output
  // as it was.
  std::vector<double> out(256, -1.0);
  EXPECT_FALSE(BlockSpectrum(x.data(), 256, out.data(), frame.get(), coefficients.get()));
  EXPECT_EQ(out[0], -1.0);
  ASSERT_TRUE(BlockSpectrum(x.data(), 960, out.data(), frame.get(), coefficients.get()));
  for (double v : out) EXPECT_EQ(v, 0.0) << "silence measures 0, not NaN";

  // A constant measures its DC term (16 per unit) in bin 0, smoothed only at the ends.
  x.assign(960, 100);
  ASSERT_TRUE(BlockSpectrum(x.data(), 960, out.data(), frame.get(), coefficients.get()));
  EXPECT_NEAR(out[0], 1600.0, 0.5);
}

}  // namespace
}  // namespace morvelta::echo
