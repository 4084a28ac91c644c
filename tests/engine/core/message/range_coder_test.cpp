// The coder below the container: its model against the plain definitions and the agreed raw
// examples.
#include "engine/core/message/range_coder.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "engine/core/message/range_model.h"
#include "tests/engine/core/message/container_test_support.h"

namespace morvelta {
namespace {

using test::FromHex;
using test::ToHex;

// The grouped sums must give what the definitions give: c(s) = sum of f(i) for i < s.
TEST(ContainerRangeModel, GroupedSearchEqualsPlainDefinition) {
  RangeModel model;
  std::mt19937 random(42);
  // Skewed input so that some groups grow large and halvings happen.
  std::geometric_distribution<int> skewed(0.05);
  for (int step = 0; step < 3000; ++step) {
    // The check runs before the update, so step 0 tests the fresh model. The total grows by 64 a
    // byte until it passes 65536, so the checks up to step 1000 see counts that were never halved
    // and those from step 1500 on see halved ones.
    if (step % 500 == 0) {
      uint32_t plain = 0;
      for (uint32_t s = 0; s < 256; ++s) {
        const uint8_t symbol = static_cast<uint8_t>(s);
        ASSERT_EQ(model.Cumulative(symbol), plain) << "step " << step << " symbol " << s;
        // Tries each value of the symbol's interval [plain, plain + f), so across the 256 symbols
        // Find is asked about each value below the total.
        for (uint32_t v = plain; v < plain + model.Frequency(symbol); ++v) {
          uint32_t cumulative = 0;
          ASSERT_EQ(model.Find(v, cumulative), symbol) << "step " << step << " value " << v;
          ASSERT_EQ(cumulative, plain);
        }
        plain += model.Frequency(symbol);
      }
      ASSERT_EQ(model.Total(), plain);
    }
    model.Update(static_cast<uint8_t>(skewed(random) % 256));
  }
}

TEST(ContainerRangeModel, FirstHalvingAfterThe1021stByte) {
  RangeModel model;
  for (int i = 0; i < 1020; ++i) model.Update(7);
  EXPECT_EQ(model.Total(), 256u + 1020u * 64u);
  model.Update(7);
  // The count reaches 1 + 1021 * 64 = 65345 and is halved upwards to 32673. The 255 unused symbols
  // must stay at 1, as a zero count would leave them no interval; 255 + 32673 = 32928 is the new
  // total.
  EXPECT_EQ(model.Frequency(7), 1u + 1021u * 64u / 2u);
  EXPECT_EQ(model.Total(), 256u + 1021u * 64u / 2u);
}

TEST(ContainerRangeCoder, AgreedRawExamples) {
  struct Case {
    const char* raw;
    const char* coded;
  };
  // Even empty input gives four bytes. The last two inputs differ only in their final byte, and
  // their codes share the first four bytes.
  const Case cases[] = {
      {"", "00000000"},
      {"01000000", "00ffffff00000000"},
      {"01000001", "00ffffff0c6dcec9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.raw);
    std::vector<uint8_t> coded;
    RangeCoder::Encode(FromHex(c.raw), coded);
    EXPECT_EQ(ToHex(coded), c.coded);
    std::vector<uint8_t> raw;
    size_t consumed = 0;
    // The caller supplies the raw length. Decoding must then use up the coded bytes exactly, tail
    // included.
    ASSERT_TRUE(RangeCoder::Decode(coded, FromHex(c.raw).size(), raw, consumed));
    EXPECT_EQ(ToHex(raw), c.raw);
    EXPECT_EQ(consumed, coded.size());
  }
}

TEST(ContainerRangeCoder, LongInputsRoundTrip) {
  std::mt19937 random(7);
  // Both lengths go far past 1021 bytes, so counts are halved repeatedly, and both directions must
  // do so at the same byte to stay in step. 0x00 and 0xFF lie at opposite ends of the cumulative
  // range.
  std::vector<std::vector<uint8_t>> inputs = {
      std::vector<uint8_t>(200000, 0),  // about 1000:1
      std::vector<uint8_t>(5000, 0xFF),
  };
  std::vector<uint8_t> noise(100000);
  for (auto& b : noise) b = static_cast<uint8_t>(random());
  inputs.push_back(noise);
  for (const auto& input : inputs) {
    SCOPED_TRACE(input.size());
    std::vector<uint8_t> coded;
    RangeCoder::Encode(input, coded);
    std::vector<uint8_t> raw;
    size_t consumed = 0;
    ASSERT_TRUE(RangeCoder::Decode(coded, input.size(), raw, consumed));
    EXPECT_EQ(raw, input);
    EXPECT_EQ(consumed, coded.size());
  }
}

}  // namespace
}  // namespace morvelta
