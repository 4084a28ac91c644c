#include "engine/media/audio/vad/comfort_noise.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "platform/sys/seeded_random.h"

namespace morvelta {
namespace {

class ComfortNoiseTest : public testing::Test {
 protected:
  // Where `piece` (without its halved ends) sits in the learned buffer; -1 when nowhere.
  int64_t FindInBuffer(std::span<const int16_t> piece) const {
    const auto buffer = noise_.learned_buffer();
    const auto inner = piece.subspan(1, piece.size() - 2);
    const auto it = std::search(buffer.begin(), buffer.end(), inner.begin(), inner.end());
    return it == buffer.end() ? -1 : (it - buffer.begin()) - 1;
  }

  kx::SeededRandom random_{7};
  ComfortNoise noise_{random_};
};

TEST_F(ComfortNoiseTest, RefusesUnsupportedRates) {
  EXPECT_FALSE(noise_.Create(3000, 3000));
  EXPECT_FALSE(noise_.Create(96001, 3000));
  EXPECT_TRUE(noise_.Create(4000, 3000));
  EXPECT_EQ(noise_.learned_buffer().size(), 12000u);
  EXPECT_TRUE(noise_.Create(8000, 100));  // raised to half a second
  EXPECT_EQ(noise_.learned_buffer().size(), 4000u);
}

TEST_F(ComfortNoiseTest, UnlearnedNoiseIsSmallAndNeverNegative) {
  ASSERT_TRUE(noise_.Create(8000, 3000));
  ASSERT_EQ(noise_.amplitude(), 127);
  for (int16_t v : noise_.table()) ASSERT_TRUE(v >= 0 && v <= 0x7FF);
  std::vector<int16_t> out(25000, -1);
  noise_.Generate(out);
  const int16_t peak = (0x7FF * 127) >> 12;
  for (int16_t v : out) ASSERT_TRUE(v >= 0 && v <= peak) << v;
  EXPECT_GT(*std::max_element(out.begin(), out.end()), peak / 2);  // not all silence
}

TEST_F(ComfortNoiseTest, SameSeedSameNoise) {
  kx::SeededRandom other_random(7);
  ComfortNoise other(other_random);
  ASSERT_TRUE(noise_.Create(8000, 3000));
  ASSERT_TRUE(other.Create(8000, 3000));
  std::vector<int16_t> a(500);
  std::vector<int16_t> b(500);
  noise_.Generate(a);
  other.Generate(b);
  EXPECT_EQ(a, b);
}

// Learning blends 10/16 of the block with 5/16 of the old buffer and a little table noise, and
// softens the seam with the sample before the block.
TEST_F(ComfortNoiseTest, LearningBlendsBlocksAndSoftensTheSeam) {
  ASSERT_TRUE(noise_.Create(8000, 3000));
  noise_.Learn(std::vector<int16_t>(100, 0));
  ASSERT_TRUE(noise_.learned());
  EXPECT_EQ(noise_.smoothed_level(), 0);
  for (int16_t v : noise_.learned_buffer()) ASSERT_EQ(v, 0);

  noise_.Learn(std::vector<int16_t>(100, 1600));
  EXPECT_EQ(noise_.smoothed_level(), 800);
  const auto buffer = noise_.learned_buffer();
  const auto table = noise_.table();
  auto blended = [&](size_t i) { return ((table[i] * 800 >> 13) + 16000) >> 4; };
  // The seam: the 0 before the block and the first new sample move a third toward each other.
  const int32_t q = blended(0);
  EXPECT_EQ(buffer[99], 0 - (0 - q) / 3);
  EXPECT_EQ(buffer[100], q + (0 - q) / 3);
  for (size_t i = 1; i < 100; ++i) ASSERT_EQ(buffer[100 + i], blended(i)) << i;
  EXPECT_EQ(buffer[200], 0);
}

TEST_F(ComfortNoiseTest, WrapsTheWriteIndexAndCutsTheLastBlock) {
  ASSERT_TRUE(noise_.Create(8000, 500));  // L = 4000
  const std::vector<int16_t> block(3000, 1000);
  noise_.Learn(block);
  noise_.Learn(block);  // only 1000 fit before the end
  noise_.Learn(block);  // starts again at 0, first sample halved
  const auto buffer = noise_.learned_buffer();
  EXPECT_EQ(buffer.size(), 4000u);
  const int16_t first = buffer[0];
  EXPECT_NEAR(first * 2, buffer[1], 300);
}

// After learning, a request longer than L - 2000 copies L - 2000 learned samples from near
// the start and fills the rest from the cursor.
TEST_F(ComfortNoiseTest, LongRequestCopiesLearnedNoiseThenFillsTheRest) {
  ASSERT_TRUE(noise_.Create(8000, 3000));  // L = 24,000
  kx::SeededRandom signal(3);
  for (int i = 0; i < 200; ++i) {
    std::vector<int16_t> block(160);
    for (int16_t& v : block) v = static_cast<int16_t>(signal.NextBelow(4001)) - 2000;
    noise_.Learn(block);
  }
  std::vector<int16_t> out(30000);
  noise_.Generate(out);
  const std::span<const int16_t> all(out);
  const int64_t first_at = FindInBuffer(all.first(22000));
  ASSERT_GE(first_at, 0);
  EXPECT_LT(first_at, 2000);
  EXPECT_EQ(out[0], noise_.learned_buffer()[first_at] / 2);
  const int64_t rest_at = FindInBuffer(all.subspan(22000));
  ASSERT_GE(rest_at, 0);
  EXPECT_LE(rest_at + 8000, 24000);
}

TEST_F(ComfortNoiseTest, ShortRequestsWalkTheLearnedBufferAndRestartNearItsStart) {
  ASSERT_TRUE(noise_.Create(8000, 500));  // L = 4000
  std::vector<int16_t> block(4000);
  for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<int16_t>((i * 37) % 3000);
  noise_.Learn(block);
  std::vector<int16_t> a(1500);
  std::vector<int16_t> b(1500);
  noise_.Generate(a);
  noise_.Generate(b);
  const int64_t at = FindInBuffer(a);
  ASSERT_GE(at, 0);
  ASSERT_LT(at, 2000);
  // The second call goes on where the first stopped, unless that would run past the end.
  const int64_t next = FindInBuffer(b);
  if (at + 3000 <= 4000) {
    EXPECT_EQ(next, at + 1500);
  } else {
    EXPECT_LT(next, 2000);
  }
}

}  // namespace
}  // namespace morvelta
