/*
 * Checks the 256-point float DCT against slow double-precision versions written from the formula.
 * One group of tests runs whole signals forward and back, another feeds unit impulses so that each
 * matrix entry is compared separately, and the last shifts the arrays in memory and expects
 * identical bits. InverseClobbering may overwrite its input, so the tests copy or refill whatever
 * they need after calling it.
 */
#include "engine/media/audio/echo/dct256.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

namespace morvelta {
namespace {

constexpr int kN = Dct256::kSize;

// The orthonormal DCT-II and its inverse straight from their definitions, in double.
std::vector<double> NaiveForward(const std::vector<double>& x) {
  std::vector<double> out(kN);
  for (int k = 0; k < kN; ++k) {
    double s = 0.0;
    for (int n = 0; n < kN; ++n) s += x[n] * std::cos(M_PI * (n + 0.5) * k / kN);
    // Bin 0 is scaled by sqrt(1/256) = 1/16 and the others by sqrt(2/256), which gives every basis
    // row unit length and makes the inverse the plain transpose.
    out[k] = s * std::sqrt((k == 0 ? 1.0 : 2.0) / kN);
  }
  return out;
}

std::vector<double> NaiveInverse(const std::vector<double>& c) {
  std::vector<double> out(kN);
  for (int n = 0; n < kN; ++n) {
    double s = c[0] / std::sqrt(static_cast<double>(kN));
    for (int k = 1; k < kN; ++k) {
      s += c[k] * std::sqrt(2.0 / kN) * std::cos(M_PI * (n + 0.5) * k / kN);
    }
    out[n] = s;
  }
  return out;
}

// Length of the error vector over the length of `want`, so one limit suits signals of any
// loudness. An all-zero `want` would divide by zero.
double RelativeError(const float* got, const std::vector<double>& want) {
  double diff = 0.0;
  double norm = 0.0;
  for (int i = 0; i < kN; ++i) {
    diff += (got[i] - want[i]) * (got[i] - want[i]);
    norm += want[i] * want[i];
  }
  return std::sqrt(diff / norm);
}

struct Case {
  const char* name;
  int kind;  // 0 random, 1 constant, 2 one cosine of bin 37, 3 impulse at 255
};

class Dct256Test : public ::testing::TestWithParam<Case> {
 protected:
  std::vector<double> Signal() const {
    std::vector<double> x(kN, 0.0);
    // Seeded here, so each call returns the same signal.
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> u(-30000.0, 30000.0);
    for (int n = 0; n < kN; ++n) {
      switch (GetParam().kind) {
        case 0:
          x[n] = u(rng);
          break;
        case 1:
          x[n] = 1234.0;
          break;
        case 2:
          // Exactly the shape of basis row 37, so the energy belongs in that bin alone, at 1000 *
          // sqrt(128), about 11313.7.
          x[n] = 1000.0 * std::cos(M_PI * (n + 0.5) * 37 / kN);
          break;
        default:
          x[n] = n == kN - 1 ? 32767.0 : 0.0;
          break;
      }
    }
    return x;
  }
};

TEST_P(Dct256Test, MatchesTheDefinitionBothWays) {
  const std::vector<double> x = Signal();
  AlignedFloats in = MakeAlignedFloats(kN);
  AlignedFloats out = MakeAlignedFloats(kN);
  AlignedFloats back = MakeAlignedFloats(kN);
  for (int i = 0; i < kN; ++i) in[i] = static_cast<float>(x[i]);

  Dct256::Forward(in.get(), out.get());
  EXPECT_LT(RelativeError(out.get(), NaiveForward(x)), 1e-5);
  for (int i = 0; i < kN; ++i) EXPECT_EQ(in[i], static_cast<float>(x[i])) << "input kept";

  // Saved before the inverse runs, since the reference inverse below needs the coefficients as
  // Forward left them.
  const std::vector<double> coefficients(out.get(), out.get() + kN);
  Dct256::InverseClobbering(out.get(), back.get());
  // First the inverse on its own, fed with the actual float coefficients, then the whole round
  // trip against the input. An error in Forward alone fails the second check but not this one.
  EXPECT_LT(RelativeError(back.get(), NaiveInverse(coefficients)), 1e-5);
  EXPECT_LT(RelativeError(back.get(), x), 1e-5) << "the pair is orthonormal";
}

INSTANTIATE_TEST_SUITE_P(Signals, Dct256Test,
                         ::testing::Values(Case{"random", 0}, Case{"constant", 1},
                                           Case{"cosine", 2}, Case{"impulse", 3}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Dct256, ConstantGoesToTheFirstBinWithOrthonormalScale) {
  AlignedFloats in = MakeAlignedFloats(kN);
  AlignedFloats out = MakeAlignedFloats(kN);
  for (int i = 0; i < kN; ++i) in[i] = 1.0f;
  Dct256::Forward(in.get(), out.get());
  EXPECT_NEAR(out[0], 16.0f, 1e-4f);  // 256 / sqrt(256)
  for (int k = 1; k < kN; ++k) EXPECT_NEAR(out[k], 0.0f, 1e-4f);
}

// The orthonormal basis, row k = sqrt(c_k / 256)·cos(pi·(n + 1/2)·k / 256), in double.
std::vector<double> Basis() {
  std::vector<double> b(kN * kN);
  for (int k = 0; k < kN; ++k) {
    const double scale = std::sqrt((k == 0 ? 1.0 : 2.0) / kN);
    // Stored row by row: bin k, sample n is at k * 256 + n.
    for (int n = 0; n < kN; ++n) b[k * kN + n] = scale * std::cos(M_PI * (n + 0.5) * k / kN);
  }
  return b;
}

// A unit impulse at each sample goes to column n of the basis, a unit coefficient at each bin
// comes back as row k: every bin's rotation and every sample's place in the even-odd reordering
// is checked on its own, including the first bin and the middle one (128).
TEST(Dct256, EveryImpulseAndEveryBasisVectorMatchesTheDefinition) {
  const std::vector<double> basis = Basis();
  AlignedFloats in = MakeAlignedFloats(kN);
  AlignedFloats out = MakeAlignedFloats(kN);
  for (int i = 0; i < kN; ++i) {
    SCOPED_TRACE(i);
    std::memset(in.get(), 0, sizeof(float) * kN);
    in[i] = 1.0f;
    Dct256::Forward(in.get(), out.get());
    double worst = 0.0;
    // Walks down column i: the impulse at sample i picks that sample's weight out of each bin.
    for (int k = 0; k < kN; ++k) worst = std::max(worst, std::fabs(out[k] - basis[k * kN + i]));
    EXPECT_LT(worst, 1e-6) << "forward of the impulse at sample " << i;

    // The whole array is cleared each time, because the inverse at the end of the previous pass
    // may have left anything in it.
    std::memset(in.get(), 0, sizeof(float) * kN);
    in[i] = 1.0f;
    Dct256::InverseClobbering(in.get(), out.get());
    worst = 0.0;
    // Walks along row i, the transpose of the forward check.
    for (int n = 0; n < kN; ++n) worst = std::max(worst, std::fabs(out[n] - basis[i * kN + n]));
    EXPECT_LT(worst, 1e-6) << "inverse of the unit coefficient at bin " << i;
  }
}

// The callers step through their windows 64 samples at a time and keep the results wherever
// they like: any placement gives the very same floats as aligned storage.
TEST(Dct256, ArraysAnywhereGiveTheSameResults) {
  // Eight spare floats leave room for the largest shift: 5 + 256 = 261 of 264.
  AlignedFloats in = MakeAlignedFloats(kN + 8);
  AlignedFloats out = MakeAlignedFloats(kN + 8);
  AlignedFloats want = MakeAlignedFloats(kN);
  AlignedFloats want_back = MakeAlignedFloats(kN);
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> u(-1000.0f, 1000.0f);
  std::vector<float> x(kN);
  for (float& v : x) v = u(rng);

  std::memcpy(in.get(), x.data(), sizeof(float) * kN);
  Dct256::Forward(in.get(), want.get());
  // The inverse works on a copy, so `want` stays intact for the comparisons below.
  std::memcpy(in.get(), want.get(), sizeof(float) * kN);
  Dct256::InverseClobbering(in.get(), want_back.get());

  for (int in_offset : {1, 2, 3, 5}) {
    for (int out_offset : {0, 1, 3}) {
      SCOPED_TRACE(::testing::Message() << "in +" << in_offset << ", out +" << out_offset);
      float* i = in.get() + in_offset;
      float* o = out.get() + out_offset;
      std::memcpy(i, x.data(), sizeof(float) * kN);
      Dct256::Forward(i, o);
      // Compares bits, not values: even a last-digit rounding difference or a zero of the other
      // sign fails.
      EXPECT_EQ(std::memcmp(o, want.get(), sizeof(float) * kN), 0);
      // Refilled from the reference, so the inverse is judged apart from the forward result just
      // checked.
      std::memcpy(i, want.get(), sizeof(float) * kN);
      Dct256::InverseClobbering(i, o);
      EXPECT_EQ(std::memcmp(o, want_back.get(), sizeof(float) * kN), 0);
    }
  }
}

}  // namespace
}  // namespace morvelta
