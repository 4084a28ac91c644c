#include "engine/core/wire/byte_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <iterator>
#include <span>
#include <vector>

namespace morvelta {
namespace {

constexpr uint8_t kCanary = 0x55;

// A fixed buffer one byte too small: the write fails and the canary after it is untouched.
TEST(ByteWriter, FixedWriterStopsAtItsEnd) {
  uint8_t buffer[8];
  std::fill(std::begin(buffer), std::end(buffer), kCanary);
  ByteWriter out(std::span<uint8_t>(buffer, 7));
  EXPECT_TRUE(out.WriteU32Le(0x01020304));
  EXPECT_FALSE(out.WriteU32Be(0x0A0B0C0D));
  EXPECT_FALSE(out.WriteU8(9));  // sticky: nothing after a failed write
  EXPECT_FALSE(out.Ok());
  EXPECT_EQ(out.Written(), 4u);
  EXPECT_EQ(buffer[0], 4);
  EXPECT_EQ(buffer[3], 1);
  for (int i = 4; i < 8; ++i) EXPECT_EQ(buffer[i], kCanary) << i;
}

struct WriteCase {
  const char* name;
  std::function<bool(ByteWriter&)> write;
  std::vector<uint8_t> bytes;
};

std::vector<WriteCase> WriteCases() {
  const std::vector<uint8_t> run = {0xAA, 0xBB, 0xCC};
  return {
      {"u8", [](ByteWriter& w) { return w.WriteU8(0x81); }, {0x81}},
      {"u16 le", [](ByteWriter& w) { return w.WriteU16Le(0x0102); }, {0x02, 0x01}},
      {"u32 le", [](ByteWriter& w) { return w.WriteU32Le(0x01020304); }, {4, 3, 2, 1}},
      {"i32 le", [](ByteWriter& w) { return w.WriteI32Le(-2); }, {0xFE, 0xFF, 0xFF, 0xFF}},
      {"u32 be", [](ByteWriter& w) { return w.WriteU32Be(0x01020304); }, {1, 2, 3, 4}},
      {"u64 le",
       [](ByteWriter& w) { return w.WriteU64Le(0xF807060504030201); },
       {1, 2, 3, 4, 5, 6, 7, 0xF8}},
      {"bytes", [run](ByteWriter& w) { return w.WriteBytes(run); }, run},
  };
}

// Every write into exactly its size gives its bytes; one byte less writes nothing at all and
// leaves the canary after the buffer alone.
TEST(ByteWriter, EveryWriteAtItsFixedBoundary) {
  for (const WriteCase& c : WriteCases()) {
    SCOPED_TRACE(c.name);
    const size_t size = c.bytes.size();
    std::vector<uint8_t> buffer(size + 1, kCanary);
    ByteWriter exact(std::span<uint8_t>(buffer).first(size));
    ASSERT_TRUE(c.write(exact));
    EXPECT_TRUE(exact.Ok());
    EXPECT_EQ(exact.Written(), size);
    EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.begin() + size), c.bytes);
    EXPECT_EQ(buffer[size], kCanary);

    std::fill(buffer.begin(), buffer.end(), kCanary);
    ByteWriter shorter(std::span<uint8_t>(buffer).first(size - 1));
    EXPECT_FALSE(c.write(shorter));
    EXPECT_FALSE(shorter.Ok());
    EXPECT_EQ(shorter.Written(), 0u);
    EXPECT_EQ(buffer, std::vector<uint8_t>(size + 1, kCanary));
  }
}

// The growable form appends after what the vector already holds and never runs out of room.
TEST(ByteWriter, GrowingWriterAppends) {
  for (const WriteCase& c : WriteCases()) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> out = {0x11, 0x22};
    ByteWriter writer(out);
    ASSERT_TRUE(c.write(writer));
    ASSERT_TRUE(c.write(writer));
    EXPECT_TRUE(writer.Ok());
    EXPECT_EQ(writer.Written(), 2 * c.bytes.size());
    std::vector<uint8_t> expected = {0x11, 0x22};
    expected.insert(expected.end(), c.bytes.begin(), c.bytes.end());
    expected.insert(expected.end(), c.bytes.begin(), c.bytes.end());
    EXPECT_EQ(out, expected);
  }
}

}  // namespace
}  // namespace morvelta
