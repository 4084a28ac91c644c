/*
 * Checks that a byte queue of fixed size moves a request whole or not at all. Each test fills the
 * ring with counting bytes from one helper, so a lost, repeated or reordered byte shows up as a
 * gap in the count. Refused calls are followed by checks of the fill level or of the caller's
 * buffer, to show that nothing moved.
 */
#include "engine/media/audio/series/byte_ring.h"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

namespace morvelta {
namespace {

// The count wraps from 255 to 0 with uint8_t, which lets the wrap-around test continue one
// sequence for longer than 256 bytes.
std::vector<uint8_t> Bytes(size_t n, uint8_t first) {
  std::vector<uint8_t> bytes(n);
  std::iota(bytes.begin(), bytes.end(), first);
  return bytes;
}

TEST(ByteRing, PushThatDoesNotFitStoresNothing) {
  ByteRing ring(16);
  ASSERT_TRUE(ring.Push(Bytes(7, 1)));
  EXPECT_FALSE(ring.Push(Bytes(10, 50)));
  EXPECT_EQ(ring.Used(), 7);
  EXPECT_TRUE(ring.Push(Bytes(9, 8)));  // exactly full
  EXPECT_EQ(ring.Used(), 16);
  EXPECT_FALSE(ring.Push(Bytes(1, 0)));
  EXPECT_TRUE(ring.Push({}));  // an empty push always succeeds
  // The accepted pushes hold 1 to 7 and 8 to 16, so one run of 1 to 16 proves that the refused
  // bytes starting at 50 left no trace.
  std::vector<uint8_t> out(16);
  ASSERT_TRUE(ring.Pop(out));
  EXPECT_EQ(out, Bytes(16, 1));
}

TEST(ByteRing, PeekReturnsTheSameBytesTwice) {
  ByteRing ring(8);
  ASSERT_TRUE(ring.Push(Bytes(5, 10)));
  std::vector<uint8_t> first(3);
  std::vector<uint8_t> second(3);
  // Passing false copies the bytes without consuming them.
  ASSERT_TRUE(ring.Pop(first, false));
  ASSERT_TRUE(ring.Pop(second, false));
  EXPECT_EQ(first, second);
  EXPECT_EQ(first, Bytes(3, 10));
  EXPECT_EQ(ring.Used(), 5);
  ASSERT_TRUE(ring.Pop(second));
  EXPECT_EQ(second, Bytes(3, 10));
  EXPECT_EQ(ring.Used(), 2);
}

TEST(ByteRing, PopRefusesEmptyAndOverlongRequests) {
  ByteRing ring(8);
  ASSERT_TRUE(ring.Push(Bytes(4, 0)));
  std::vector<uint8_t> too_many(5, 0x55);
  EXPECT_FALSE(ring.Pop(too_many));
  EXPECT_EQ(too_many, std::vector<uint8_t>(5, 0x55));  // untouched
  // Unlike an empty push, an empty pop is refused even while bytes are waiting.
  EXPECT_FALSE(ring.Pop({}));
  EXPECT_EQ(ring.Used(), 4);
}

// Pushes and pops of odd sizes walk the positions round the end many times.
TEST(ByteRing, KeepsOrderAcrossWrapAround) {
  ByteRing ring(7);
  uint8_t next_in = 0;
  uint8_t next_out = 0;
  for (int round = 0; round < 200; ++round) {
    const size_t push = 1 + round % 5;
    std::vector<uint8_t> bytes = Bytes(push, next_in);
    // A refused push leaves next_in alone, so the same values are offered again later.
    if (ring.Push(bytes)) next_in = static_cast<uint8_t>(next_in + push);
    std::vector<uint8_t> out(1 + round % 3);
    if (ring.Pop(out)) {
      for (uint8_t b : out) EXPECT_EQ(b, next_out++);
    }
  }
  // Both counters wrap at 256, but their difference modulo 256 is still the fill level, because at
  // most 7 bytes are stored.
  EXPECT_EQ(static_cast<uint8_t>(next_in - next_out), ring.Used());
}

TEST(ByteRing, RefusesSizesOutsideTheBounds) {
  for (int32_t size : {0, -5, ByteRing::kMaxBytes + 1}) {
    SCOPED_TRACE(size);
    ByteRing ring(size);
    EXPECT_EQ(ring.size(), 0);
    EXPECT_FALSE(ring.Push(Bytes(1, 0)));
    std::vector<uint8_t> out(1);
    EXPECT_FALSE(ring.Pop(out));
    EXPECT_TRUE(ring.Push({}));
  }
  ByteRing ring;
  EXPECT_TRUE(ring.Reset(4));
  EXPECT_FALSE(ring.Reset(0));
  EXPECT_EQ(ring.size(), 0);
}

TEST(ByteRing, ClearEmptiesButKeepsTheSize) {
  ByteRing ring(4);
  ASSERT_TRUE(ring.Push(Bytes(3, 0)));
  ring.Clear();
  EXPECT_EQ(ring.Used(), 0);
  EXPECT_EQ(ring.size(), 4);
  EXPECT_TRUE(ring.Push(Bytes(4, 0)));
}

}  // namespace
}  // namespace morvelta
