/*
 * Checks a worker thread from start through stop and join to a new start, along with its events,
 * message queue and exit code. LoopWorker sets ack after each wakeup it has handled, so a test
 * sends one item, waits for ack and only then goes on. The last test uses another worker, which
 * tries to stop itself from its own thread.
 */
#include "engine/core/thread/worker_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <vector>

#include "platform/sys/wait_any.h"

namespace morvelta {
namespace {

using kx::Event;
using kx::kInfinite;
using kx::WaitHandle;

constexpr uint32_t kAckTimeoutMs = 10000;

// Waits on its stop event, a work event and its message queue, as the engine's workers do;
// acknowledges every item so that the test can step it.
class LoopWorker : public WorkerThread {
 public:
  // Run uses the events, mutex and list declared below, so the thread has to end before they are
  // destroyed.
  ~LoopWorker() override { StopAndJoin(); }

  // An auto-reset event does not count: two Set calls before the worker wakes would be one item.
  // Waiting for ack between them keeps the count exact.
  Event work{Event::Mode::kAutoReset, false};
  Event ack{Event::Mode::kAutoReset, false};
  std::atomic<int> items{0};
  std::atomic<int> runs{0};
  std::atomic<bool> param_was_this{false};

  std::vector<uint32_t> TakeMessages() {
    // Run may be adding a message on the worker's thread at the same time.
    std::lock_guard lock(mutex_);
    return std::move(messages_);
  }

 protected:
  uint32_t Run(void* param) override {
    param_was_this = param == this;
    ++runs;
    uint32_t handled = 0;
    const WaitHandle handles[] = {WaitHandle::Of(stop_event()), WaitHandle::Of(work)};
    kx::ThreadQueue* queue = kx::ThreadQueue::Current();
    for (;;) {
      // The result is the index of the signalled handle: 0 is stop and 1 is work. A larger value
      // means that the queue has messages, and a negative one ends the loop like a stop.
      const int r = kx::WaitAny(handles, queue, kInfinite);
      if (r == 0 || r < 0) break;
      if (r == 1) {
        ++items;
      } else {
        kx::Message msg;
        // One wakeup may cover several messages, so the queue is emptied here and handled counts
        // wakeups, not messages.
        while (queue->Peek(&msg, true)) {
          std::lock_guard lock(mutex_);
          messages_.push_back(msg.msg);
        }
      }
      ++handled;
      // Set last, so that the item or message is already recorded when the test wakes.
      ack.Set();
    }
    done_event().Set();
    return handled;
  }

 private:
  std::mutex mutex_;
  std::vector<uint32_t> messages_;
};

TEST(WorkerThreadTest, StopAndJoinOfNeverStartedWorkerDoesNothing) {
  LoopWorker worker;
  EXPECT_FALSE(worker.has_thread());
  EXPECT_EQ(worker.thread_id(), 0u);
  worker.StopAndJoin();
  worker.Stop();
  EXPECT_FALSE(worker.has_thread());
}

TEST(WorkerThreadTest, WaitsOnStopAndWorkEvents) {
  LoopWorker worker;
  ASSERT_EQ(worker.Start(), 0);
  for (int i = 0; i < 5; ++i) {
    worker.work.Set();
    ASSERT_TRUE(worker.ack.Wait(kAckTimeoutMs));
  }
  worker.StopAndJoin();
  EXPECT_FALSE(worker.has_thread());
  EXPECT_TRUE(worker.param_was_this);
  EXPECT_EQ(worker.items, 5);
  // Five work items; the stop leaves the loop before handled is raised and is not counted.
  EXPECT_EQ(worker.exit_code(), 5u);
}

TEST(WorkerThreadTest, RunsAgainAfterJoin) {
  LoopWorker worker;
  for (int round = 1; round <= 3; ++round) {
    SCOPED_TRACE(round);
    ASSERT_EQ(worker.Start(), 0);
    worker.work.Set();
    ASSERT_TRUE(worker.ack.Wait(kAckTimeoutMs));
    worker.StopAndJoin();
    EXPECT_EQ(worker.runs, round);
    // The count in Run starts again at 0 each time, so every round returns 1 while runs keeps
    // growing.
    EXPECT_EQ(worker.exit_code(), 1u);
  }
}

// A stop signal left over from before the start must not end the new run at once.
TEST(WorkerThreadTest, StartResetsBothEvents) {
  LoopWorker worker;
  worker.stop_event().Set();
  worker.done_event().Set();
  ASSERT_EQ(worker.Start(), 0);
  worker.work.Set();
  ASSERT_TRUE(worker.ack.Wait(kAckTimeoutMs)) << "the stale stop ended the run";
  worker.StopAndJoin();
  EXPECT_EQ(worker.items, 1);
}

TEST(WorkerThreadTest, StartWhileHeldIsRefused) {
  LoopWorker worker;
  ASSERT_EQ(worker.Start(), 0);
  const kx::ThreadId id = worker.thread_id();
  EXPECT_EQ(worker.Start(), -1);
  EXPECT_EQ(worker.thread_id(), id);
  worker.work.Set();
  ASSERT_TRUE(worker.ack.Wait(kAckTimeoutMs)) << "the first thread still serves";
  worker.StopAndJoin();
  EXPECT_EQ(worker.runs, 1);
}

TEST(WorkerThreadTest, QueueIsReachableFromStartUntilJoin) {
  LoopWorker worker;
  ASSERT_EQ(worker.Start(), 0);
  const kx::ThreadId id = worker.thread_id();
  ASSERT_NE(id, 0u);
  kx::Message msg{0x9111, 0, 0, nullptr};
  // Posted without waiting for the thread to reach its loop, so the queue has to exist as soon as
  // Start returns.
  ASSERT_TRUE(kx::PostThreadMessage(id, msg));
  ASSERT_TRUE(worker.ack.Wait(kAckTimeoutMs));
  EXPECT_EQ(worker.TakeMessages(), std::vector<uint32_t>{0x9111});
  worker.StopAndJoin();
  EXPECT_EQ(worker.thread_id(), 0u);

  struct Kept : kx::Payload {};
  // The payload shows who owns the message: a refused post must leave it with the caller.
  kx::Message late{1, 0, 0, std::make_unique<Kept>()};
  EXPECT_FALSE(kx::PostThreadMessage(id, late));
  EXPECT_NE(late.payload, nullptr);
}

// Stopping itself would wait for itself: asserted in debug builds, refused in release.
class SelfStopper : public WorkerThread {
 public:
  ~SelfStopper() override { StopAndJoin(); }

 protected:
  uint32_t Run(void*) override {
    Stop();
    StopAndJoin();
    // Reached only where the two calls above return without effect. The thread then waits for the
    // stop from the outer StopAndJoin.
    stop_event().Wait(kInfinite);
    done_event().Set();
    return 0;
  }
};

TEST(WorkerThreadDeathTest, StopFromOwnThread) {
  // This style runs the test binary anew for the child process instead of only forking, which
  // suits a child that starts threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // In a debug build the block must die with this text in its error output; in a release build it
  // simply runs and has to finish.
  EXPECT_DEBUG_DEATH(
      {
        SelfStopper worker;
        worker.Start();
        worker.StopAndJoin();
      },
      "own thread");
}

}  // namespace
}  // namespace morvelta
