// Both echo directions run the DCT on their own threads, and the first call makes the plans:
// concurrent first and later calls must give the same floats as one thread alone (checked
// under ThreadSanitizer).

#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "engine/media/audio/echo/dct256.h"

namespace morvelta {
namespace {

constexpr int kN = Dct256::kSize;

std::vector<float> Signal(int seed) {
  std::vector<float> x(kN);
  for (int n = 0; n < kN; ++n) x[n] = static_cast<float>((n * (37 + seed) + seed) % 2000 - 1000);
  return x;
}

// Forward, then inverse of what came out; both results are returned back to back.
std::vector<float> RoundTrip(const std::vector<float>& x) {
  AlignedFloats in = MakeAlignedFloats(kN);
  AlignedFloats coefficients = MakeAlignedFloats(kN);
  AlignedFloats back = MakeAlignedFloats(kN);
  std::memcpy(in.get(), x.data(), sizeof(float) * kN);
  Dct256::Forward(in.get(), coefficients.get());
  std::vector<float> result(coefficients.get(), coefficients.get() + kN);
  Dct256::InverseClobbering(coefficients.get(), back.get());
  result.insert(result.end(), back.get(), back.get() + kN);
  return result;
}

TEST(Dct256Threads, ConcurrentCallsGiveTheSingleThreadedResults) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 200;
  std::vector<std::vector<float>> got(kThreads);
  std::vector<int> mismatches(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &got, &mismatches] {
      const std::vector<float> x = Signal(t);
      got[t] = RoundTrip(x);  // the first calls race to make the plans
      for (int r = 0; r < kRounds; ++r) {
        if (RoundTrip(x) != got[t]) ++mismatches[t];
      }
    });
  }
  for (std::thread& th : threads) th.join();

  for (int t = 0; t < kThreads; ++t) {
    SCOPED_TRACE(t);
    EXPECT_EQ(mismatches[t], 0);
    EXPECT_EQ(got[t], RoundTrip(Signal(t))) << "same as a lone call";
  }
}

}  // namespace
}  // namespace morvelta
