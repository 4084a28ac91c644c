/*
 * Checks the random sources from both ends: a scripted source fixes what NextBelow and Fill do
 * with known draws, and the real generators are judged by what they return. ScriptedRandom
 * overrides Next, the one call the Random base draws through here, so a test can assert both the
 * result and how many draws it cost. The seeded and system sources are then checked for
 * repeatability, spread and shared use by threads.
 */
#include "platform/sys/random.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/sys/seeded_random.h"
#include "platform/sys/system_random.h"

namespace kx {
namespace {

// Plays back a fixed list of draws.
class ScriptedRandom : public Random {
 public:
  explicit ScriptedRandom(std::vector<uint32_t> draws) : draws_(std::move(draws)) {}
  // at() throws once the script runs out, so a method that draws too often fails the test instead
  // of reading past the list.
  uint32_t Next() override { return draws_.at(next_++); }
  size_t used() const { return next_; }

 private:
  std::vector<uint32_t> draws_;
  size_t next_ = 0;
};

TEST(RandomTest, NextBelowRejectsTheBiasedTopBlock) {
  struct Case {
    const char* name;
    uint32_t n;
    std::vector<uint32_t> draws;
    uint32_t result;
    size_t draws_used;
  };
  // A draw is rejected when it lies in the top 2^32 % n values. For 8 that remainder is 0, so
  // 0xFFFFFFFF is kept and gives 7.
  const Case cases[] = {
      {"zero bound", 0, {}, 0, 0},
      {"one", 1, {12345}, 0, 1},
      {"power of two takes every draw", 8, {0xFFFFFFFF}, 7, 1},
      // 2^32 % 3 == 1: the single draw 0xFFFFFFFF would favour remainder 0.
      {"three rejects the last value", 3, {0xFFFFFFFF, 7}, 1, 2},
      {"three keeps the value before", 3, {0xFFFFFFFE}, 0xFFFFFFFE % 3, 1},
      // Bound above 2^31: draws from n up are rejected (2^32 % n == 2^32 - n).
      {"large bound", 0x80000001, {0x80000001, 0x80000000}, 0x80000000, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedRandom random(c.draws);
    EXPECT_EQ(random.NextBelow(c.n), c.result);
    EXPECT_EQ(random.used(), c.draws_used);
  }
}

TEST(RandomTest, FillUsesWholeAndPartialDraws) {
  // Bytes leave a draw lowest first: the first gives 1, 2, 3, 4, the second 5, 6, 7, and its top
  // byte 8 is dropped.
  ScriptedRandom random({0x04030201, 0x08070605});
  std::array<uint8_t, 7> bytes{};
  random.Fill(bytes);
  const std::array<uint8_t, 7> expected{1, 2, 3, 4, 5, 6, 7};
  EXPECT_EQ(bytes, expected);
}

TEST(RandomTest, SeededRandomRepeatsItsSequence) {
  SeededRandom a(42), b(42), c(43);
  bool differs = false;
  for (int i = 0; i < 16; ++i) {
    const uint32_t x = a.Next();
    EXPECT_EQ(x, b.Next());
    // Two seeds may agree on a single draw by chance, so one difference in 16 is enough.
    differs = differs || x != c.Next();
  }
  EXPECT_TRUE(differs);
  // std::mt19937's first output for seed 5489 is fixed by the standard.
  EXPECT_EQ(SeededRandom(5489).Next(), 3499211612u);
}

TEST(RandomTest, SystemRandomIsUsableFromManyThreads) {
  std::vector<std::thread> threads;
  std::array<std::vector<uint32_t>, 4> drawn;
  for (auto& out : drawn) {
    // Each thread fills its own vector, which leaves the generator as the shared object under
    // test.
    threads.emplace_back([&out] {
      for (int i = 0; i < 500; ++i) out.push_back(SystemRandom::Get().NextBelow(1000));
    });
  }
  for (auto& t : threads) t.join();
  for (const auto& out : drawn) {
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](uint32_t v) { return v < 1000; }));
    // With 500 draws from 1000 values, one value is expected about 0.5 times; 100 repeats mean a
    // stuck source.
    EXPECT_LT(std::count(out.begin(), out.end(), out.front()), 100) << "not random";
  }
  std::array<uint8_t, 64> bytes{};
  SystemRandom::Get().Fill(bytes);
  EXPECT_TRUE(std::any_of(bytes.begin(), bytes.end(), [](uint8_t v) { return v != 0; }));
}

}  // namespace
}  // namespace kx
