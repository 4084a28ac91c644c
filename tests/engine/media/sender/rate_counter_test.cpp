// RateCounter's windows on a hand-driven clock: the roll-over after 4000 ms, and the previous
// window answering while the current one is 2000 ms or younger.
#include "engine/media/sender/rate_counter.h"

#include <gtest/gtest.h>

#include "platform/sys/manual_clock.h"

namespace morvelta {
namespace {

TEST(RateCounter, RollsOverAfter4000MsAndReadsThePreviousWindowWhileYoung) {
  kx::ManualClock clock(0xFFFFF000u - 1000);  // the wrap falls inside the run
  RateCounter counter(clock);
  const int64_t start = clock.Now().count();
  auto at = [&](int64_t ms) { clock.SetMs(start + ms); };

  struct Step {
    int64_t at_ms;
    int32_t value;
    double sum_per_s;    // entry 1
    double count_per_s;  // entry 1
  };
  const Step steps[] = {
      {0, 100, 0, 0},         // young window, empty previous one
      {2000, 100, 0, 0},      // d = 2000: still the previous window
      {2500, 100, 120, 1.2},  // d = 2500: 300 bytes in 2.5 s
      {4000, 100, 100, 1},    // d = 4000: no roll-over yet
      {4001, 40, 100, 1},     // roll-over: the previous 400 bytes over 4 s
      {6001, 0, 100, 1},      // d = 2000 in the new window
      {6002, 0, 40.0 * 1000 / 2001, 3.0 * 1000 / 2001},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.at_ms);
    at(s.at_ms);
    counter.Add(s.value, 1);
    EXPECT_DOUBLE_EQ(counter.SumPerSecond(1), s.sum_per_s);
    EXPECT_DOUBLE_EQ(counter.CountPerSecond(1), s.count_per_s);
  }
  // Other entries keep their own sums; entries outside 0..3 are ignored and answer 0.
  counter.Add(50, 0);
  counter.Add(1000, 4);
  counter.Add(1000, -1);
  EXPECT_DOUBLE_EQ(counter.SumPerSecond(0), 50.0 * 1000 / 2001);
  EXPECT_EQ(counter.SumPerSecond(4), 0);
  EXPECT_EQ(counter.CountPerSecond(-1), 0);

  counter.Reset();
  EXPECT_EQ(counter.SumPerSecond(1), 0);
}

}  // namespace
}  // namespace morvelta
