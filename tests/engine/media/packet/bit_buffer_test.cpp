// BitBuffer against a plain bit-by-bit model: appends at any source and destination offset,
// growth past the first 256 bytes, and refusal at the cap or outside the source.

#include "engine/media/packet/bit_buffer.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace morvelta {
namespace {

// Bit 0 is the top bit of byte 0, so bit 9 is byte 1 shifted right by 6. There is no range check:
// the caller keeps bit below 8 times the size.
bool BitAt(const std::vector<uint8_t>& bytes, size_t bit) {
  return (bytes[bit / 8] >> (7 - bit % 8)) & 1;
}

// The expected bytes of a run of bits, most significant bit first, zero-padded.
std::vector<uint8_t> Pack(const std::vector<bool>& bits) {
  // The size rounds up, so 17 bits take 3 bytes. The zero fill keeps the unused low bits of the
  // last byte clear.
  std::vector<uint8_t> out((bits.size() + 7) / 8, 0);
  for (size_t i = 0; i < bits.size(); ++i) {
    if (bits[i]) out[i / 8] |= static_cast<uint8_t>(0x80 >> (i % 8));
  }
  return out;
}

std::vector<uint8_t> Contents(const BitBuffer& buffer) {
  return {buffer.Bytes().begin(), buffer.Bytes().end()};
}

TEST(BitBuffer, AppendsAtNonByteOffsets) {
  struct Case {
    const char* name;
    size_t start_bits;  // bits already in the buffer
    size_t source_bit;
    size_t bit_count;
  };
  const Case cases[] = {
      {"one bit into an empty buffer", 0, 0, 1},
      {"3 bits from the middle of a byte", 0, 2, 3},
      {"source unaligned, destination aligned", 8, 3, 21},
      {"destination unaligned, source aligned", 5, 0, 24},
      {"both unaligned, crossing several bytes", 3, 7, 40},
      {"window reads the second source byte", 6, 6, 5},
      {"last bit of the source", 1, 63, 1},
      {"whole bytes at byte boundaries", 16, 8, 48},
      {"16 bits take the bit path", 0, 0, 16},
  };
  const std::vector<uint8_t> source = {0xA5, 0x3C, 0xFF, 0x00, 0x96, 0x69, 0x81, 0x7E};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BitBuffer buffer(1024);
    std::vector<bool> model;
    const std::vector<uint8_t> filler = {0xF0, 0x0F, 0xAA};
    // The filler holds 24 bits, the upper limit for start_bits. Cases that start at 0 also require
    // an append of no bits to succeed.
    ASSERT_TRUE(buffer.Append(filler, 0, c.start_bits));
    for (size_t i = 0; i < c.start_bits; ++i) model.push_back(BitAt(filler, i));
    // In the case with both sides unaligned, source bits 7 to 46 land at buffer bits 3 to 42,
    // which makes 43 bits in 6 bytes.
    ASSERT_TRUE(buffer.Append(source, c.source_bit, c.bit_count));
    for (size_t i = 0; i < c.bit_count; ++i) model.push_back(BitAt(source, c.source_bit + i));
    EXPECT_EQ(buffer.GetSize(), model.size());
    // Comparing whole bytes also catches stray bits in the padding after the last appended bit,
    // which a size check would miss.
    EXPECT_EQ(Contents(buffer), Pack(model));
  }
}

TEST(BitBuffer, RandomAppendsMatchTheModelAcrossGrowth) {
  std::mt19937 rng(7);
  std::vector<uint8_t> source(64);
  for (auto& b : source) b = static_cast<uint8_t>(rng());
  BitBuffer buffer(4096);
  std::vector<bool> model;
  // The offset may be 512, the very end of the source. Then n can only be 0, and that empty append
  // must still succeed.
  std::uniform_int_distribution<size_t> offset(0, source.size() * 8);
  // The loop stops at 24,000 bits or a little above, since one append adds at most 512. That stays
  // below the cap of 4096 bytes, or 32,768 bits, so no append may be refused.
  while (model.size() < 3000 * 8) {
    const size_t a = offset(rng);
    const size_t n = std::uniform_int_distribution<size_t>(0, source.size() * 8 - a)(rng);
    ASSERT_TRUE(buffer.Append(source, a, n));
    for (size_t i = 0; i < n; ++i) model.push_back(BitAt(source, a + i));
  }
  EXPECT_GT(buffer.Capacity(), BitBuffer::kInitialBytes);
  ASSERT_EQ(buffer.GetSize(), model.size());
  EXPECT_EQ(Contents(buffer), Pack(model));
}

TEST(BitBuffer, ClearEmptiesAndZeroes) {
  BitBuffer buffer(64);
  EXPECT_EQ(buffer.GetData(), nullptr);
  EXPECT_EQ(buffer.Capacity(), 64u) << "the first allocation respects a small cap";
  const std::vector<uint8_t> ones(10, 0xFF);
  ASSERT_TRUE(buffer.AppendBytes(ones));
  EXPECT_NE(buffer.GetData(), nullptr);
  buffer.Clear();
  EXPECT_EQ(buffer.GetData(), nullptr);
  EXPECT_EQ(buffer.GetSize(), 0u);
  // A partial byte after Clear shows no stale bits.
  ASSERT_TRUE(buffer.Append(std::vector<uint8_t>{0x80}, 0, 1));
  EXPECT_EQ(Contents(buffer), std::vector<uint8_t>{0x80});
}

TEST(BitBuffer, RefusesBitsOutsideTheSourceOrPastTheCap) {
  BitBuffer buffer(4);
  const std::vector<uint8_t> source = {1, 2, 3, 4, 5};
  // With 4 of the 32 bits in use, 28 are free.
  ASSERT_TRUE(buffer.Append(source, 0, 4));
  struct Case {
    const char* name;
    size_t source_bit;
    size_t bit_count;
  };
  // The source has 40 bits, so 36 + 5 overruns it by one. In the wrapping case 8 + (SIZE_MAX - 4)
  // comes out as 3, which a plain check of the sum would accept. The cap case asks for 4 + 29 = 33
  // bits.
  const Case cases[] = {
      {"past the source end", 36, 5},
      {"offset beyond the source", 41, 0},
      {"count that would wrap", 8, SIZE_MAX - 4},
      {"past the cap by one bit", 0, 29},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(buffer.Append(source, c.source_bit, c.bit_count));
    // The cases share one buffer, so a refused append that changed the size would also spoil the
    // cases after it.
    EXPECT_EQ(buffer.GetSize(), 4u);
  }
  EXPECT_TRUE(buffer.Append(source, 0, 28)) << "exactly up to the cap";
  EXPECT_EQ(buffer.GetSize(), 32u);
}

}  // namespace
}  // namespace morvelta
