/*
 * Tests events in auto-reset and manual-reset mode, first on one thread with a table of steps,
 * then with threads that block on them. The rule behind most checks is that a successful wait
 * clears an auto-reset event, while a manual-reset event stays set until Reset. The threaded tests
 * build on this to count how many waiters a signal releases, and they join their threads before
 * checking the results.
 */
#include "platform/sys/event.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/sys/wait_any.h"

namespace kx {
namespace {

using Mode = Event::Mode;

struct Step {
  enum Op { kSet, kReset, kWait } op;
  bool expect_signalled = false;  // for kWait (timeout 0)
};

struct Case {
  const char* name;
  Mode mode;
  bool initially_set;
  std::vector<Step> steps;
};

TEST(EventTest, AutoAndManualResetTable) {
  const Step set{Step::kSet}, reset{Step::kReset};
  const Step hit{Step::kWait, true}, miss{Step::kWait, false};
  const Case cases[] = {
      {"auto starts clear", Mode::kAutoReset, false, {miss}},
      {"auto starts set, one wait takes it", Mode::kAutoReset, true, {hit, miss}},
      {"auto set twice gives one signal", Mode::kAutoReset, false, {set, set, hit, miss}},
      {"auto set after a wait signals again", Mode::kAutoReset, false, {set, hit, set, hit, miss}},
      {"auto reset clears", Mode::kAutoReset, false, {set, reset, miss}},
      {"auto reset of a clear event", Mode::kAutoReset, false, {reset, miss, set, hit}},
      {"manual starts clear", Mode::kManualReset, false, {miss}},
      {"manual starts set", Mode::kManualReset, true, {hit, hit, reset, miss}},
      {"manual set twice stays set", Mode::kManualReset, false, {set, set, hit, hit, hit}},
      {"manual reset after two sets clears", Mode::kManualReset, false, {set, set, reset, miss}},
      {"manual set again after reset", Mode::kManualReset, false, {set, reset, set, hit, hit}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Event event(c.mode, c.initially_set);
    ASSERT_TRUE(event.valid());
    for (size_t i = 0; i < c.steps.size(); ++i) {
      SCOPED_TRACE(i);
      switch (c.steps[i].op) {
        case Step::kSet:
          event.Set();
          break;
        case Step::kReset:
          event.Reset();
          break;
        case Step::kWait:
          // IsSet comes before Wait on purpose: it must only look. If it took the signal of an
          // auto-reset event, the Wait on the next line would miss it.
          EXPECT_EQ(event.IsSet(), c.steps[i].expect_signalled);
          EXPECT_EQ(event.Wait(0), c.steps[i].expect_signalled);
          break;
      }
    }
  }
}

TEST(EventTest, TimedWaitOnClearEventWaitsItsTime) {
  Event event(Mode::kAutoReset, false);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(event.Wait(30));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(30));
}

TEST(EventTest, SetFromAnotherThreadWakesInfiniteWait) {
  Event event(Mode::kAutoReset, false);
  std::atomic<bool> woke{false};
  std::chrono::steady_clock::time_point woke_at;
  std::thread waiter([&] {
    woke = event.Wait(kInfinite);
    // A plain variable is enough here, because the main thread reads it only after the join.
    woke_at = std::chrono::steady_clock::now();
  });
  // Give the waiter time to block; the check below is about the wake, not this pause.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const auto set_at = std::chrono::steady_clock::now();
  event.Set();
  waiter.join();
  EXPECT_TRUE(woke);
  EXPECT_LT(woke_at - set_at, std::chrono::milliseconds(100));
  EXPECT_FALSE(event.IsSet()) << "the waiter consumed the signal";
}

// One Set of an auto-reset event releases one of two waiters; the other runs into its
// time-out.
TEST(EventTest, AutoResetReleasesExactlyOneWaiter) {
  Event event(Mode::kAutoReset, false);
  std::atomic<int> released{0};
  auto wait = [&] {
    if (event.Wait(300)) ++released;
  };
  std::thread a(wait), b(wait);
  // Set may run before either thread has begun to wait. The event then stays set until the first
  // wait takes it, so the count is 1 in that order too.
  event.Set();
  a.join();
  b.join();
  EXPECT_EQ(released, 1);
}

// Every signal is consumed by exactly one of several competing waiters: none lost, none
// taken twice.
TEST(EventTest, CompetingWaitersConsumeEachSignalOnce) {
  constexpr int kSignals = 200;
  constexpr int kWaiters = 4;
  Event work(Mode::kAutoReset, false);
  Event ack(Mode::kAutoReset, false);
  Event quit(Mode::kManualReset, false);
  std::atomic<int> consumed{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < kWaiters; ++i) {
    waiters.emplace_back([&] {
      // WaitAny returns the index of the signalled event: 1 is work and keeps the loop going, 0 is
      // quit and ends it.
      Event* set[] = {&quit, &work};
      while (WaitAny(set, kInfinite) == 1) {
        ++consumed;
        ack.Set();
      }
    });
  }
  for (int i = 0; i < kSignals; ++i) {
    work.Set();
    // Each signal has to be acknowledged before the next Set, because two Sets with no wait
    // between them leave only one signal and the count would fall short.
    ASSERT_TRUE(ack.Wait(5000)) << "signal " << i << " was lost";
  }
  // quit is a manual-reset event, so one Set ends all four loops. An auto-reset event would
  // release one waiter and leave the joins hanging.
  quit.Set();
  for (auto& t : waiters) t.join();
  EXPECT_EQ(consumed, kSignals);
}

}  // namespace
}  // namespace kx
