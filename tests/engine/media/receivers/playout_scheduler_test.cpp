// The playout scheduler: registration limits, what a tick shows and how long it then sleeps,
// Unregister waiting for a tick in progress, and the thread's own ticks.
#include "engine/media/receivers/playout/playout_scheduler.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "tests/engine/media/receivers/playout_rig.h"

namespace morvelta {
namespace {

using test::PlayoutRig;

// A rig whose queue holds one frame that is due.
void AddDueFrame(PlayoutRig& rig) {
  rig.Advance(40);
  ASSERT_TRUE(rig.AddFrame(40));
  rig.Advance(1000);
}

TEST(PlayoutScheduler, RegistersAtMost64Queues) {
  PlayoutScheduler scheduler;
  PlayoutRig rig;
  for (int i = 0; i < kMaxPlayoutQueues; ++i) EXPECT_EQ(scheduler.Register(rig.queue.get()), i);
  EXPECT_EQ(scheduler.Register(rig.queue.get()), -1);
  EXPECT_EQ(scheduler.count(), kMaxPlayoutQueues);

  scheduler.Unregister(17);
  EXPECT_EQ(scheduler.count(), kMaxPlayoutQueues - 1);
  EXPECT_EQ(scheduler.Register(rig.queue.get()), 17);
  // Indexes that are not registered change nothing.
  for (int index : {17, -1, kMaxPlayoutQueues}) {
    if (index == 17) continue;
    scheduler.Unregister(index);
  }
  EXPECT_EQ(scheduler.count(), kMaxPlayoutQueues);
  EXPECT_EQ(scheduler.Register(nullptr), -1);
}

TEST(PlayoutScheduler, TickShowsTheDueFramesOfRegisteredQueues) {
  PlayoutScheduler scheduler;
  PlayoutRig shown;
  PlayoutRig gone;
  AddDueFrame(shown);
  AddDueFrame(gone);
  scheduler.Register(shown.queue.get());
  scheduler.Unregister(scheduler.Register(gone.queue.get()));
  scheduler.Tick();
  EXPECT_EQ(shown.sink.frames().size(), 1u);
  EXPECT_TRUE(gone.sink.frames().empty());
}

// Driven as its thread drives it (a tick when the sleep the last tick asked for is over, or
// when a queue tells of a new next frame), on the queue's clock: every frame is shown in the
// millisecond after its time, with about one tick per frame instead of one every 10 ms.
TEST(PlayoutScheduler, SleepsUntilTheNextFrameIsDue) {
  PlayoutScheduler scheduler;
  PlayoutRig rig(PlayoutRig::Options{.audio = false});
  EXPECT_EQ(scheduler.Tick(), kPlayoutMaxWaitMs);
  scheduler.Register(rig.queue.get());
  constexpr int kFrames = 30;
  std::vector<uint32_t> display_times;
  uint32_t wake_at = rig.now() + scheduler.Tick();
  int changes_seen = 0;
  int ticks = 0;
  for (int ms = 0; ms < kFrames * 40 + 1000; ++ms) {
    rig.Advance(1);
    if (ms % 40 == 0 && display_times.size() < kFrames) {
      ASSERT_TRUE(rig.AddFrame(40));
      display_times.push_back(rig.queue->last_display_time());
    }
    if (static_cast<int32_t>(rig.now() - wake_at) >= 0 || rig.next_frame_changes != changes_seen) {
      changes_seen = rig.next_frame_changes;
      ++ticks;
      const uint32_t sleep_ms = scheduler.Tick();
      EXPECT_LE(sleep_ms, kPlayoutMaxWaitMs);
      wake_at = rig.now() + sleep_ms;
    }
  }
  const std::vector<uint32_t> shown = rig.sink.shown_at_ms();
  ASSERT_EQ(shown.size(), static_cast<size_t>(kFrames));
  for (size_t i = 0; i < shown.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(static_cast<int32_t>(shown[i] - display_times[i]), 1);
  }
  // One per frame, a few while the first frame is far off, and one per longest sleep after
  // the last; a 10 ms tick would have made over 200.
  EXPECT_LE(ticks, kFrames + 20);
}

// Holds the tick inside Show until Unregister returned, or for a short while.
class GateSink final : public PlayoutSink {
 public:
  void Show(std::span<const uint8_t>) override {
    entered_.set_value();
    std::unique_lock lock(mutex_);
    open_.wait_for(lock, std::chrono::milliseconds(200), [this] { return unregistered_; });
    finished_ = true;
  }
  void WaitUntilEntered() { entered_.get_future().wait(); }
  void Unregistered() {
    {
      std::lock_guard lock(mutex_);
      unregistered_ = true;
    }
    open_.notify_all();
  }
  bool finished() {
    std::lock_guard lock(mutex_);
    return finished_;
  }

 private:
  std::promise<void> entered_;
  std::mutex mutex_;
  std::condition_variable open_;
  bool unregistered_ = false;
  bool finished_ = false;
};

// The receive thread destroys its queue right after Unregister: that must wait for a tick that
// is showing one of its frames.
TEST(PlayoutScheduler, UnregisterWaitsForATickInProgress) {
  PlayoutScheduler scheduler;
  GateSink gate;
  auto rig = std::make_unique<PlayoutRig>(PlayoutRig::Options{.sink = &gate});
  AddDueFrame(*rig);
  const int index = scheduler.Register(rig->queue.get());

  std::thread ticker([&scheduler] { scheduler.Tick(); });
  gate.WaitUntilEntered();
  bool tick_finished_first = false;
  std::thread receiver([&] {
    scheduler.Unregister(index);
    tick_finished_first = gate.finished();
    gate.Unregistered();
    rig.reset();
  });
  receiver.join();
  ticker.join();
  EXPECT_TRUE(tick_finished_first);
  EXPECT_EQ(scheduler.count(), 0);
}

// Notifies the test when a frame was shown.
class SignalSink final : public PlayoutSink {
 public:
  void Show(std::span<const uint8_t>) override {
    {
      std::lock_guard lock(mutex_);
      ++shown_;
    }
    changed_.notify_all();
  }
  bool WaitForShown(int count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(5), [&] { return shown_ >= count; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int shown_ = 0;
};

TEST(PlayoutScheduler, ItsThreadShowsDueFramesUntilStopped) {
  PlayoutScheduler scheduler;
  ASSERT_EQ(scheduler.Start(), 0);
  std::vector<std::unique_ptr<SignalSink>> sinks;
  std::vector<std::unique_ptr<PlayoutRig>> rigs;
  std::vector<int> indexes;
  for (int i = 0; i < 3; ++i) {
    sinks.push_back(std::make_unique<SignalSink>());
    rigs.push_back(std::make_unique<PlayoutRig>(PlayoutRig::Options{.sink = sinks.back().get()}));
    AddDueFrame(*rigs.back());
    indexes.push_back(scheduler.Register(rigs.back()->queue.get()));
  }
  for (auto& sink : sinks) EXPECT_TRUE(sink->WaitForShown(1));
  // Receivers end while it ticks; a frame added meanwhile is shown too.
  scheduler.Unregister(indexes[0]);
  rigs[0].reset();
  rigs[1]->Advance(10);
  ASSERT_TRUE(rigs[1]->AddFrame(40));
  rigs[1]->Advance(5000);
  EXPECT_TRUE(sinks[1]->WaitForShown(2));
  scheduler.StopAndJoin();
  EXPECT_FALSE(scheduler.has_thread());
  scheduler.Unregister(indexes[1]);
  scheduler.Unregister(indexes[2]);
}

}  // namespace
}  // namespace morvelta
