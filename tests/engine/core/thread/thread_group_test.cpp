/*
 * Checks that a group of threads can be waited for with a time limit, and that threads which miss
 * it are left running instead of blocking the caller. Thread functions hold their data by
 * shared_ptr, so they may outlive the group. A held thread waits for a release event and then sets
 * a done event for the test.
 */
#include "engine/core/thread/thread_group.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "platform/sys/event.h"

namespace morvelta {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

constexpr uint32_t kSignalTimeoutMs = 10000;

// What a thread left behind still uses: it holds this by shared_ptr, never the test's stack.
struct StragglerState {
  kx::Event release{kx::Event::Mode::kManualReset, false};
  kx::Event done{kx::Event::Mode::kManualReset, false};
  std::atomic<int> written{0};
};

TEST(ThreadGroupTest, ThreadsThatEndInTimeAreAllJoined) {
  ThreadGroup group;
  auto count = std::make_shared<std::atomic<int>>(0);
  for (int i = 0; i < 8; ++i) {
    ASSERT_TRUE(group.Start([count] { count->fetch_add(1); }));
  }
  // Threads that have already ended still count until they are joined, so this is 8 whatever the
  // timing.
  EXPECT_EQ(group.size(), 8u);
  EXPECT_EQ(group.JoinWithin(milliseconds(10000)), 0u);
  EXPECT_EQ(group.size(), 0u);
  EXPECT_EQ(count->load(), 8);
  // An empty group joins at once, and a drained one takes new threads.
  EXPECT_EQ(group.JoinWithin(milliseconds(0)), 0u);
  ASSERT_TRUE(group.Start([count] { count->fetch_add(1); }));
  EXPECT_TRUE(group.WaitAll(ThreadGroup::kForever));
  // WaitAll has seen the thread end, so even a join without any time finds no straggler.
  EXPECT_EQ(group.JoinWithin(milliseconds(0)), 0u);
  EXPECT_EQ(count->load(), 9);
}

TEST(ThreadGroupTest, StragglerIsLeftBehindAndTouchesNothingFreed) {
  auto state = std::make_shared<StragglerState>();
  auto quick = std::make_shared<std::atomic<int>>(0);
  {
    ThreadGroup group;
    ASSERT_TRUE(group.Start([quick] { quick->fetch_add(1); }));
    ASSERT_TRUE(group.Start([state] {
      state->release.Wait(kSignalTimeoutMs);
      state->written = 42;
      state->done.Set();
    }));
    ASSERT_TRUE(group.Start([quick] { quick->fetch_add(1); }));

    EXPECT_FALSE(group.WaitAll(milliseconds(20)));
    const auto start = steady_clock::now();
    // The result is the number of threads left behind: two quick ones are joined and the held one
    // is not.
    EXPECT_EQ(group.JoinWithin(milliseconds(50)), 1u);
    const auto waited = steady_clock::now() - start;
    EXPECT_GE(waited, milliseconds(50));
    // Well below the 10000 ms after which the straggler would give up by itself, so a join that
    // waited for it would be noticed.
    EXPECT_LT(waited, milliseconds(5000));
    EXPECT_EQ(quick->load(), 2);
    // The group goes before the straggler ends; it must not need it.
  }
  state->release.Set();
  ASSERT_TRUE(state->done.Wait(kSignalTimeoutMs));
  EXPECT_EQ(state->written.load(), 42);
}

TEST(ThreadGroupTest, DestroyingTheGroupDoesNotWaitForRunningThreads) {
  auto state = std::make_shared<StragglerState>();
  const auto start = steady_clock::now();
  {
    ThreadGroup group;
    ASSERT_TRUE(group.Start([state] {
      state->release.Wait(kSignalTimeoutMs);
      state->done.Set();
    }));
  }
  EXPECT_LT(steady_clock::now() - start, milliseconds(5000));
  state->release.Set();
  ASSERT_TRUE(state->done.Wait(kSignalTimeoutMs));
}

}  // namespace
}  // namespace morvelta
