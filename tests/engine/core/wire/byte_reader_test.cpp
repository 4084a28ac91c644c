/*
 * Checks a cursor that reads integers and byte runs from a borrowed buffer. Each read reports
 * success as a bool and hands its value out through a reference; a refused one leaves the position
 * where it was, so the caller can still try something smaller. The tests walk the cursor to the
 * end of short buffers and look at Position, Remaining and AtEnd after successes and refusals.
 */
#include "engine/core/wire/byte_reader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace morvelta {
namespace {

TEST(ByteReader, RefusesWhatRunsPastTheEndAndStaysPut) {
  const std::vector<uint8_t> data = {1, 2, 3, 4, 5};
  ByteReader in(data);
  uint32_t word = 0;
  ASSERT_TRUE(in.ReadU32Le(word));
  EXPECT_EQ(word, 0x04030201u);
  // One byte is left, too few for either byte order.
  EXPECT_FALSE(in.ReadU32Le(word));
  EXPECT_FALSE(in.ReadU32Be(word));
  std::span<const uint8_t> run;
  // The largest size_t: added to position 4 it would wrap round to 3 and look as if it fitted in 5
  // bytes.
  EXPECT_FALSE(in.ReadBytes(static_cast<size_t>(-1), run));
  EXPECT_FALSE(in.Skip(2));
  EXPECT_EQ(in.Position(), 4u);
  uint8_t byte = 0;
  ASSERT_TRUE(in.ReadU8(byte));
  EXPECT_EQ(byte, 5);
  EXPECT_TRUE(in.AtEnd());
  // Position 5 is the end and the last valid target; 6 lies beyond it.
  EXPECT_FALSE(in.Seek(6));
}

// Each read from exactly its own size, then from one byte less: the value and byte order on
// success, no move and no value on failure.
TEST(ByteReader, EveryWidthAtItsBoundary) {
  const std::vector<uint8_t> data = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0xF8};
  struct Case {
    const char* name;
    size_t bytes;
    uint64_t expected;
    // Widens each read to 64 bits so that one loop can check them all.
    std::function<bool(ByteReader&, uint64_t&)> read;
  };
  const Case cases[] = {
      {"u8", 1, 0x01,
       [](ByteReader& in, uint64_t& v) {
         // Copied out even when the read fails, so the 0 expected below shows that the reader did
         // not touch it.
         uint8_t x = 0;
         const bool ok = in.ReadU8(x);
         v = x;
         return ok;
       }},
      {"u16 le", 2, 0x0201,
       [](ByteReader& in, uint64_t& v) {
         uint16_t x = 0;
         const bool ok = in.ReadU16Le(x);
         v = x;
         return ok;
       }},
      {"u32 le", 4, 0x04030201,
       [](ByteReader& in, uint64_t& v) {
         uint32_t x = 0;
         const bool ok = in.ReadU32Le(x);
         v = x;
         return ok;
       }},
      {"u32 be", 4, 0x01020304,
       [](ByteReader& in, uint64_t& v) {
         uint32_t x = 0;
         const bool ok = in.ReadU32Be(x);
         v = x;
         return ok;
       }},
      {"u64 le", 8, 0xF807060504030201,
       [](ByteReader& in, uint64_t& v) {
         uint64_t x = 0;
         const bool ok = in.ReadU64Le(x);
         v = x;
         return ok;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ByteReader exact(std::span<const uint8_t>(data).first(c.bytes));
    uint64_t value = 0;
    ASSERT_TRUE(c.read(exact, value));
    EXPECT_EQ(value, c.expected);
    EXPECT_TRUE(exact.AtEnd());

    // For u8 this is an empty buffer.
    ByteReader shorter(std::span<const uint8_t>(data).first(c.bytes - 1));
    value = 0;
    EXPECT_FALSE(c.read(shorter, value));
    EXPECT_EQ(value, 0u);
    EXPECT_EQ(shorter.Position(), 0u);
    EXPECT_EQ(shorter.Remaining(), c.bytes - 1);
  }
}

TEST(ByteReader, SignedReadKeepsTheBits) {
  const std::vector<uint8_t> data = {0xFE, 0xFF, 0xFF, 0xFF};
  ByteReader in(data);
  int32_t value = 0;
  ASSERT_TRUE(in.ReadI32Le(value));
  // Low byte first the four bytes are 0xFFFFFFFE, which is -2 as a signed number.
  EXPECT_EQ(value, -2);
}

// Byte runs are views into the buffer, not copies; seeking goes anywhere up to the end.
TEST(ByteReader, BytesAreViewsAndSeekReachesTheEnd) {
  const std::vector<uint8_t> data = {10, 20, 30, 40};
  ByteReader in(data);
  ASSERT_TRUE(in.Skip(1));
  std::span<const uint8_t> run;
  ASSERT_TRUE(in.ReadBytes(2, run));
  // The run starts at the buffer's own second byte, so it is valid only as long as the buffer is.
  EXPECT_EQ(run.data(), data.data() + 1);
  EXPECT_EQ(run.size(), 2u);
  EXPECT_EQ(in.Remaining(), 1u);

  ASSERT_TRUE(in.Seek(4));
  EXPECT_TRUE(in.AtEnd());
  // A run of no bytes is allowed even at the end.
  EXPECT_TRUE(in.ReadBytes(0, run));
  EXPECT_TRUE(run.empty());
  ASSERT_TRUE(in.Seek(0));
  uint8_t first = 0;
  ASSERT_TRUE(in.ReadU8(first));
  EXPECT_EQ(first, 10);
}

}  // namespace
}  // namespace morvelta
