#pragma once

// PlayoutScheduler: the one thread that shows every receiver's video. A tick calls PlayDue on
// each registered queue; the thread then sleeps until the earliest frame of any queue is due
// (at most kPlayoutMaxWaitMs), so a frame is shown within a millisecond of its time and the
// thread wakes about once per frame rather than every few milliseconds. A queue that gets a new
// next frame (it was empty, or it started anew) wakes the thread through Wake, as Register does.
//
// Threads: Start and StopAndJoin (WorkerThread's) belong to the owner (the receivers' node).
// Register and Unregister come from the receive threads; they take the scheduler's lock, which each
// tick holds while it runs, so once Unregister returns no tick uses that queue and the receive
// thread may destroy it. Wake from any thread. Tick is what the thread runs; tests call it by
// hand.

#include <array>
#include <cstdint>
#include <mutex>

#include "engine/core/thread/worker_thread.h"
#include "engine/media/receivers/playout/playout_constants.h"
#include "engine/media/receivers/playout/video_playout_queue.h"

namespace morvelta {

class PlayoutScheduler final : public WorkerThread {
 public:
  PlayoutScheduler();
  ~PlayoutScheduler() override;

  // The queue's index 0..63, or -1 when 64 are registered (or the queue is null).
  int Register(VideoPlayoutQueue* queue);
  // Waits for a tick in progress; an index not registered is ignored.
  void Unregister(int index);

  // PlayDue on every registered queue, under the scheduler's lock; answers how long the thread
  // may sleep before a frame of any of them is due (0 to kPlayoutMaxWaitMs).
  uint32_t Tick();
  // Ends the thread's sleep: a queue has a new next frame.
  void Wake() { wake_.Set(); }

  int count() const;

 protected:
  uint32_t Run(void* param) override;

 private:
  mutable std::mutex lock_;
  kx::Event wake_{kx::Event::Mode::kAutoReset, false};
  int count_ = 0;
  std::array<VideoPlayoutQueue*, kMaxPlayoutQueues> queues_{};
};

}  // namespace morvelta
