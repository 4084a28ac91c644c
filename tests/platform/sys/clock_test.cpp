/*
 * Checks the millisecond tick as a 32-bit number that wraps, and the system clock as one that does
 * not run backwards. The manual clock lets the wrap be reached without waiting.
 */
#include "platform/sys/clock.h"

#include <gtest/gtest.h>

#include "platform/sys/manual_clock.h"
#include "platform/sys/system_clock.h"

namespace kx {
namespace {

TEST(ClockTest, ElapsedTakesDifferencesAcrossTheWrap) {
  struct Case {
    uint32_t now, then, elapsed;
  };
  // The first row is 0x10 - 0xFFFFFFF0, which is 0x20 modulo 2^32.
  const Case cases[] = {
      {0x10, 0xFFFFFFF0, 0x20},
      {0, 0xFFFFFFFF, 1},
      {100, 40, 60},
      {5, 5, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.now << " - " << c.then);
    EXPECT_EQ(ElapsedMs(c.now, c.then), c.elapsed);
  }
}

TEST(ClockTest, ManualClockWrapsLikeTheTick) {
  ManualClock clock(0xFFFFFFF0);
  const Clock& as_clock = clock;
  const uint32_t then = as_clock.NowMs();
  clock.Advance(std::chrono::milliseconds(0x20));
  EXPECT_EQ(as_clock.NowMs(), 0x10u);
  EXPECT_EQ(ElapsedMs(as_clock.NowMs(), then), 0x20u);
  // Now keeps the full sum, 0xFFFFFFF0 + 0x20, while NowMs gives only its low 32 bits.
  EXPECT_EQ(as_clock.Now(), std::chrono::milliseconds(0x100000010));
  clock.SetMs(7);
  EXPECT_EQ(as_clock.NowMs(), 7u);
}

TEST(ClockTest, SystemClockDoesNotGoBack) {
  const Clock& clock = SystemClock::Get();
  auto last = clock.Now();
  for (int i = 0; i < 1000; ++i) {
    const auto now = clock.Now();
    ASSERT_GE(now, last);
    last = now;
  }
}

}  // namespace
}  // namespace kx
