#pragma once

// PlayoutScheduler: the one thread that shows every receiver's video. Every 10 ms it calls
// PlayDue on each registered queue, so the tick bounds how late a frame is shown.
//
// Threads: Start and StopAndJoin (WorkerThread's) belong to the owner (the receivers' node).
// Register and Unregister come from the receive threads; they take the scheduler's lock, which each
// tick holds while it runs, so once Unregister returns no tick uses that queue and the receive
// thread may destroy it. Tick is what the thread runs; tests call it by hand.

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

  // PlayDue on every registered queue, under the scheduler's lock.
  void Tick();

  int count() const;

 protected:
  uint32_t Run(void* param) override;

 private:
  mutable std::mutex lock_;
  int count_ = 0;
  std::array<VideoPlayoutQueue*, kMaxPlayoutQueues> queues_{};
};

}  // namespace morvelta
