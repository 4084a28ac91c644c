/*
 * Checks what a buffer holds after each way of filling it. A successful fill leaves a block of its
 * own with exactly the requested size, while a refused one leaves no block at all, even if the
 * buffer held data before. The sources include the buffer's own block and the buffer itself, where
 * freeing too early would lose the bytes.
 */
#include "engine/core/node/byte_buffer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

namespace morvelta {
namespace {

const uint8_t kBytes[] = {1, 2, 3, 4, 5};

TEST(ByteBufferTest, EmptyAndFailedFillsLeaveNoBlock) {
  struct Case {
    const char* label;
    const void* data;
    size_t size;
  };
  const Case cases[] = {
      {"null data", nullptr, 10},
      {"size 0", kBytes, 0},
      {"both", nullptr, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ByteBuffer buffer;
    // Filled first, so that the refused Assign has an old block to drop; on an empty buffer the
    // checks below would pass even if nothing were released.
    ASSERT_TRUE(buffer.Assign(kBytes, sizeof kBytes));
    EXPECT_FALSE(buffer.Assign(c.data, c.size));
    EXPECT_FALSE(buffer.IsValid());
    EXPECT_EQ(buffer.Data(), nullptr);
    EXPECT_EQ(buffer.Size(), 0u);
  }

  ByteBuffer buffer;
  EXPECT_FALSE(buffer.IsValid());
  buffer.Allocate(8);
  EXPECT_FALSE(buffer.Allocate(0));
  EXPECT_FALSE(buffer.IsValid());
  EXPECT_EQ(buffer.Size(), 0u);
}

TEST(ByteBufferTest, AssignAllocateAndCopy) {
  ByteBuffer buffer;
  ASSERT_TRUE(buffer.Assign(kBytes, sizeof kBytes));
  ASSERT_TRUE(buffer.IsValid());
  ASSERT_EQ(buffer.Size(), sizeof kBytes);
  EXPECT_EQ(std::memcmp(buffer.Data(), kBytes, sizeof kBytes), 0);
  EXPECT_NE(buffer.Data(), kBytes);

  // From its own block: the copy is taken before the old block goes.
  ASSERT_TRUE(buffer.Assign(buffer.Data() + 1, 3));
  ASSERT_EQ(buffer.Size(), 3u);
  EXPECT_EQ(std::memcmp(buffer.Data(), kBytes + 1, 3), 0);

  ByteBuffer copy;
  copy.CopyFrom(buffer);
  ASSERT_EQ(copy.Size(), 3u);
  EXPECT_NE(copy.Data(), buffer.Data());
  EXPECT_EQ(std::memcmp(copy.Data(), kBytes + 1, 3), 0);
  // Copying onto itself must keep the block: releasing the target first would destroy the source
  // too.
  copy.CopyFrom(copy);
  EXPECT_EQ(copy.Size(), 3u);

  ByteBuffer invalid;
  // An invalid source empties the target instead of leaving its three old bytes in place.
  copy.CopyFrom(invalid);
  EXPECT_FALSE(copy.IsValid());
  EXPECT_EQ(copy.Size(), 0u);

  ASSERT_TRUE(buffer.Allocate(64));
  EXPECT_EQ(buffer.Size(), 64u);
  // Writes the full reported size, so a block shorter than Size() would be overrun here and show
  // up under a memory checker.
  std::memset(buffer.Data(), 0x55, buffer.Size());
  buffer.Free();
  EXPECT_FALSE(buffer.IsValid());
  EXPECT_EQ(buffer.Data(), nullptr);
}

}  // namespace
}  // namespace morvelta
