// The request timers on a hand-driven clock: deadlines, jitter, the expiry pass and the periodic
// arming, also across the wrap of the 32-bit tick.

#include "engine/session/request_timer_table.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/sys/manual_clock.h"
#include "platform/sys/seeded_random.h"

namespace morvelta {
namespace {

using std::chrono::milliseconds;

// Always the same draw: 0 gives the earliest deadline, 99 the latest.
class FixedRandom final : public kx::Random {
 public:
  explicit FixedRandom(uint32_t value) : value_(value) {}
  uint32_t Next() override { return value_; }

 private:
  uint32_t value_;
};

constexpr int64_t kWrapMs = int64_t{1} << 32;
// Starts well away from the wrap, and just before it so that every deadline lies past it.
constexpr int64_t kStarts[] = {1000, kWrapMs - 3000};

uint32_t Tick32(int64_t ms) { return static_cast<uint32_t>(ms); }

struct TypeCase {
  int32_t type;
  bool online;
  uint32_t timeout_ms;
};

constexpr TypeCase kTypes[] = {
    {kTimerLogin, false, 25000},      {kTimerLoginStatus, false, 25000},
    {kTimerPing, false, 50000},       {kTimerDirectProbe, false, 7000},
    {kTimerBookRemove, false, 25000}, {kTimerKeepAlive, false, 30000},
    {kTimerKeepAlive, true, 60000},   {kTimerConferencePing, false, 10000},
    {kTimerPresence, true, 10000},    {kTimerUserDetails, false, 500},
};

TEST(RequestTimerTable, TimeOutsOfEveryType) {
  for (int32_t type = -1; type <= kMaxRequestTimerType + 1; ++type) {
    SCOPED_TRACE(type);
    const bool armable = type >= kTimerLogin && type <= kMaxRequestTimerType;
    EXPECT_EQ(RequestTimeoutMs(type, false) != 0, armable);
  }
  for (const TypeCase& c : kTypes) {
    SCOPED_TRACE(c.type);
    EXPECT_EQ(RequestTimeoutMs(c.type, c.online), c.timeout_ms);
  }
}

// The deadline's two ends, each reported by the first pass after it and never at it.
TEST(RequestTimerTable, DeadlineLiesWithinTheJitterAndExpiresJustAfterIt) {
  struct Draw {
    uint32_t value;
    int32_t jitter_ms;
  };
  for (const int64_t start : kStarts) {
    for (const Draw draw : {Draw{0, -50}, Draw{99, 49}}) {
      for (const TypeCase& c : kTypes) {
        SCOPED_TRACE(::testing::Message()
                     << "start " << start << " draw " << draw.value << " type " << c.type);
        kx::ManualClock clock(start);
        FixedRandom random(draw.value);
        RequestTimerTable table(clock, random);
        int runs = 0;
        table.SetAction(c.type, [&] { ++runs; });
        ASSERT_TRUE(table.Arm(c.type, RequestTimeoutMs(c.type, c.online)));
        const int64_t deadline = start + c.timeout_ms + draw.jitter_ms;
        EXPECT_EQ(table.DeadlineOf(c.type), Tick32(deadline));

        clock.SetMs(deadline - 1);
        EXPECT_FALSE(table.IsDue(c.type));
        table.ExpiryPass();
        clock.SetMs(deadline);
        EXPECT_TRUE(table.IsDue(c.type));
        table.ExpiryPass();
        EXPECT_EQ(runs, 0);
        EXPECT_EQ(table.armed_count(), 1u);
        clock.SetMs(deadline + 1);
        table.ExpiryPass();
        EXPECT_EQ(runs, 1);
        EXPECT_EQ(table.armed_count(), 0u);
        table.ExpiryPass();
        EXPECT_EQ(runs, 1);
      }
    }
  }
}

// With the session's 100 ms tick, a request armed at t is reported no earlier than
// t + T - 49 and no later than t + T + 49 + one tick, whatever the tick's phase.
TEST(RequestTimerTable, TickReportsWithinOneTickOfTheDeadline) {
  for (const int64_t start : kStarts) {
    for (const int64_t phase_ms : {0, 1, 37, 99}) {
      for (const TypeCase& c : kTypes) {
        if (c.type >= kTimerKeepAlive) continue;  // periodic types re-arm; seen below
        SCOPED_TRACE(::testing::Message()
                     << "start " << start << " phase " << phase_ms << " type " << c.type);
        kx::ManualClock clock(start);
        kx::SeededRandom random(static_cast<uint32_t>(start + phase_ms + c.type));
        RequestTimerTable table(clock, random);
        int64_t reported_at = -1;
        table.SetAction(c.type, [&] { reported_at = clock.Now().count(); });
        ASSERT_TRUE(table.Arm(c.type));
        for (int64_t now = start + phase_ms; reported_at < 0 && now < start + 60000;
             now += kSessionTickMs) {
          clock.SetMs(now);
          table.ExpiryPass();
        }
        EXPECT_GE(reported_at, start + c.timeout_ms - 49);
        EXPECT_LE(reported_at, start + c.timeout_ms + 49 + kSessionTickMs);
      }
    }
  }
}

TEST(RequestTimerTable, ReArmingMovesTheDeadline) {
  for (const int64_t start : kStarts) {
    SCOPED_TRACE(start);
    kx::ManualClock clock(start);
    FixedRandom random(50);  // no jitter
    RequestTimerTable table(clock, random);
    int runs = 0;
    table.SetAction(kTimerLoginStatus, [&] { ++runs; });
    ASSERT_TRUE(table.Arm(kTimerLoginStatus));
    clock.Advance(milliseconds(20000));
    ASSERT_TRUE(table.Arm(kTimerLoginStatus));
    EXPECT_EQ(table.armed_count(), 1u);
    EXPECT_EQ(table.DeadlineOf(kTimerLoginStatus), Tick32(start + 45000));
    clock.SetMs(start + 25001);
    table.ExpiryPass();
    EXPECT_EQ(runs, 0);
    clock.SetMs(start + 45001);
    table.ExpiryPass();
    EXPECT_EQ(runs, 1);
  }
}

TEST(RequestTimerTable, CancelRemovesTheTypeAndShiftsTheRest) {
  kx::ManualClock clock(kWrapMs - 10);
  kx::SeededRandom random(7);
  RequestTimerTable table(clock, random);
  for (const int32_t type : {kTimerLogin, kTimerLogout, kTimerLoginStatus, kTimerRegister}) {
    ASSERT_TRUE(table.Arm(type));
  }
  const auto deadline = table.DeadlineOf(kTimerRegister);
  table.Cancel(kTimerLogout);
  table.Cancel(kTimerPing);  // not armed: nothing happens
  ASSERT_EQ(table.armed_count(), 3u);
  EXPECT_EQ(table.TypeAt(0), kTimerLogin);
  EXPECT_EQ(table.TypeAt(1), kTimerLoginStatus);
  EXPECT_EQ(table.TypeAt(2), kTimerRegister);
  EXPECT_EQ(table.TypeAt(3), kTimerNone);
  EXPECT_EQ(table.DeadlineOf(kTimerRegister), deadline);
  EXPECT_TRUE(table.IsDue(kTimerLogout));
  // A freed slot is taken again by the next arming.
  ASSERT_TRUE(table.Arm(kTimerPing));
  EXPECT_EQ(table.TypeAt(3), kTimerPing);
}

TEST(RequestTimerTable, UnarmedTypesAreDueAndOnlyKnownTypesArmByThemselves) {
  kx::ManualClock clock(0);
  kx::SeededRandom random(1);
  RequestTimerTable table(clock, random);
  for (int32_t type = kTimerNone; type <= kMaxRequestTimerType + 1; ++type) {
    EXPECT_TRUE(table.IsDue(type)) << type;
  }
  EXPECT_FALSE(table.Arm(kTimerNone));
  EXPECT_FALSE(table.Arm(1));
  EXPECT_FALSE(table.Arm(kMaxRequestTimerType + 1));
  EXPECT_FALSE(table.Arm(-3, 1000));
  EXPECT_EQ(table.armed_count(), 0u);
}

TEST(RequestTimerTable, TheFiftiethTypeFindsNoSlot) {
  kx::ManualClock clock(kWrapMs - 500);
  kx::SeededRandom random(3);
  RequestTimerTable table(clock, random);
  for (int32_t type = 1; type <= static_cast<int32_t>(kRequestTimerSlots); ++type) {
    ASSERT_TRUE(table.Arm(type, 1000)) << type;
  }
  EXPECT_FALSE(table.Arm(50, 1000));
  EXPECT_TRUE(table.IsDue(50));
  // A type that holds a slot may still move its deadline.
  clock.Advance(milliseconds(600));
  EXPECT_TRUE(table.Arm(kTimerLogin, 1000));
  EXPECT_EQ(table.armed_count(), kRequestTimerSlots);
  table.Cancel(7);
  EXPECT_TRUE(table.Arm(50, 1000));
  EXPECT_EQ(table.TypeAt(kRequestTimerSlots - 1), 50);
}

// After the pass ran a periodic timer's action, the tick arms it again, the keep-alive with
// the time-out of the link state.
TEST(RequestTimerTable, PeriodicActionRunsOnceAndIsArmedAgain) {
  for (const int64_t start : kStarts) {
    SCOPED_TRACE(start);
    kx::ManualClock clock(start);
    FixedRandom random(50);
    RequestTimerTable table(clock, random);
    int keep_alives = 0;
    table.SetAction(kTimerKeepAlive, [&] { ++keep_alives; });
    table.Tick(false);
    EXPECT_EQ(table.armed_count(), 4u);  // 18, 19, 20, 21
    EXPECT_EQ(table.DeadlineOf(kTimerKeepAlive), Tick32(start + 30000));
    EXPECT_EQ(table.DeadlineOf(kTimerUserDetails), Tick32(start + 500));

    clock.SetMs(start + 30001);
    table.Tick(true);
    EXPECT_EQ(keep_alives, 1);
    EXPECT_EQ(table.DeadlineOf(kTimerKeepAlive), Tick32(start + 30001 + 60000));
    table.Tick(true);
    EXPECT_EQ(keep_alives, 1);
  }
}

// A periodic timer whose deadline is exactly now is due but not expired: the tick neither
// runs it nor pushes it a whole period away; the next tick runs it.
TEST(RequestTimerTable, PeriodicTimerAtItsDeadlineIsNotSkipped) {
  kx::ManualClock clock(kWrapMs - 100);
  FixedRandom random(50);
  RequestTimerTable table(clock, random);
  int runs = 0;
  table.SetAction(kTimerUserDetails, [&] { ++runs; });
  table.Tick(false);
  const auto deadline = table.DeadlineOf(kTimerUserDetails);
  clock.SetMs(kWrapMs + 400);
  ASSERT_EQ(deadline, Tick32(kWrapMs + 400));
  table.Tick(false);
  EXPECT_EQ(runs, 0);
  EXPECT_EQ(table.DeadlineOf(kTimerUserDetails), deadline);
  clock.Advance(milliseconds(100));
  table.Tick(false);
  EXPECT_EQ(runs, 1);
}

// Actions arm and cancel other timers, and may arm their own type again.
TEST(RequestTimerTable, ActionsMayChangeTheTable) {
  kx::ManualClock clock(5000);
  FixedRandom random(50);
  RequestTimerTable table(clock, random);
  std::vector<int32_t> ran;
  table.SetAction(kTimerLogin, [&] {
    ran.push_back(kTimerLogin);
    table.Cancel(kTimerLogout);
    table.Arm(kTimerLogin, 1000);
  });
  table.SetAction(kTimerLogout, [&] { ran.push_back(kTimerLogout); });
  table.SetAction(kTimerLoginStatus, [&] {
    ran.push_back(kTimerLoginStatus);
    table.Arm(kTimerPing);
  });
  ASSERT_TRUE(table.Arm(kTimerLogin));
  ASSERT_TRUE(table.Arm(kTimerLogout));
  ASSERT_TRUE(table.Arm(kTimerLoginStatus));
  clock.Advance(milliseconds(25001));
  table.ExpiryPass();
  EXPECT_EQ(ran, (std::vector<int32_t>{kTimerLogin, kTimerLoginStatus}));
  EXPECT_EQ(table.DeadlineOf(kTimerLogin), Tick32(5000 + 25001 + 1000));
  EXPECT_TRUE(table.DeadlineOf(kTimerPing).has_value());
  EXPECT_FALSE(table.DeadlineOf(kTimerLogout).has_value());

  // An emptied action leaves the timer to run out silently.
  table.SetAction(kTimerLogin, nullptr);
  clock.Advance(milliseconds(1001));
  table.ExpiryPass();
  EXPECT_EQ(ran.size(), 2u);
  EXPECT_FALSE(table.DeadlineOf(kTimerLogin).has_value());
}

}  // namespace
}  // namespace morvelta
