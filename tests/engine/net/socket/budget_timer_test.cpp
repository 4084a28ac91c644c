/*
 * Checks how a time budget in milliseconds is charged, using a clock moved by hand so that elapsed
 * time is exact and nothing sleeps. A timer takes a pointer to the caller's budget and counts from
 * its construction. The tests read the budget after the timer is gone, or ask a living timer for
 * its poll time-out.
 */
#include "engine/net/socket/budget_timer.h"

#include <gtest/gtest.h>

#include "engine/net/socket/socket_constants.h"
#include "platform/sys/manual_clock.h"

namespace morvelta {
namespace {

// In the wrap row the clock passes 2^32, where a 32-bit tick would fall from 0xFFFFFFF0 to 0x18.
// The time spent must still count as 40, leaving 60 of 100.
TEST(BudgetTimer, ChargesTimeSpentAndNeverGoesBelowZero) {
  struct Case {
    const char* name;
    int64_t clock_start_ms;
    uint32_t budget_ms;
    int64_t spent_ms;
    bool expire;
    uint32_t left_ms;
  };
  const Case cases[] = {
      {"part of the budget", 1000, 500, 120, false, 380},
      {"all of it", 1000, 500, 500, false, 0},
      {"more than all", 1000, 500, 900, false, 0},
      {"timed out early", 1000, 500, 10, true, 0},
      {"across the tick wrap", 0xFFFFFFF0LL, 100, 40, false, 60},
      {"unlimited stays unlimited", 0, kUnlimitedBudgetMs, 70000, false, kUnlimitedBudgetMs},
      {"unlimited ignores a time-out", 0, kUnlimitedBudgetMs, 5, true, kUnlimitedBudgetMs},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    kx::ManualClock clock(c.clock_start_ms);
    uint32_t budget = c.budget_ms;
    {
      // The inner scope destroys the timer before the budget is compared.
      BudgetTimer timer(&budget, clock);
      clock.Advance(std::chrono::milliseconds(c.spent_ms));
      if (c.expire) timer.Expire();
    }
    EXPECT_EQ(budget, c.left_ms);
  }
}

TEST(BudgetTimer, PollTimeoutFollowsWhatIsLeft) {
  kx::ManualClock clock(0);
  uint32_t budget = 300;
  BudgetTimer timer(&budget, clock);
  EXPECT_EQ(timer.PollTimeoutMs(), 300);
  clock.Advance(std::chrono::milliseconds(250));
  EXPECT_EQ(timer.PollTimeoutMs(), 50);
  EXPECT_FALSE(timer.Exhausted());
  clock.Advance(std::chrono::milliseconds(50));
  EXPECT_TRUE(timer.Exhausted());

  uint32_t unlimited = kUnlimitedBudgetMs;
  BudgetTimer forever(&unlimited, clock);
  // For poll, -1 means wait without limit and 0 means do not wait; a null budget acts as the
  // latter.
  EXPECT_EQ(forever.PollTimeoutMs(), -1);

  BudgetTimer none(nullptr, clock);
  EXPECT_EQ(none.PollTimeoutMs(), 0);
}

}  // namespace
}  // namespace morvelta
