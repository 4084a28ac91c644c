/*
 * Keeps a fixed table of queue pointers and a thread that alternates between Tick and a wait. Each
 * Tick answers the length of the next wait, which the stop or wake event cuts short. Tick takes
 * the queues' locks while holding the scheduler's, so a thread holding a queue's lock must not
 * call Register or Unregister.
 */
#include "engine/media/receivers/playout/playout_scheduler.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <thread>

#include "platform/sys/wait_any.h"

namespace morvelta {

PlayoutScheduler::PlayoutScheduler() = default;

// Joined here, while the members Run uses still exist.
PlayoutScheduler::~PlayoutScheduler() { StopAndJoin(); }

int PlayoutScheduler::Register(VideoPlayoutQueue* queue) {
  if (queue == nullptr) return -1;
  std::lock_guard lock(lock_);
  for (int index = 0; index < kMaxPlayoutQueues; ++index) {
    if (queues_[index] == nullptr) {
      queues_[index] = queue;
      ++count_;
      Wake();
      return index;
    }
  }
  return -1;
}

void PlayoutScheduler::Unregister(int index) {
  if (index < 0 || index >= kMaxPlayoutQueues) return;
  std::lock_guard lock(lock_);
  if (queues_[index] == nullptr) return;
  queues_[index] = nullptr;
  --count_;
}

uint32_t PlayoutScheduler::Tick() {
  std::lock_guard lock(lock_);
  uint32_t wait_ms = kPlayoutMaxWaitMs;
  for (VideoPlayoutQueue* queue : queues_) {
    if (queue == nullptr) continue;
    // Due frames go first, so the wait is measured to what remains: queues due in 7 and 40 ms give
    // 7, and empty ones leave 100.
    queue->PlayDue();
    if (const std::optional<uint32_t> due = queue->MsUntilDue()) wait_ms = std::min(wait_ms, *due);
  }
  return wait_ms;
}

int PlayoutScheduler::count() const {
  std::lock_guard lock(lock_);
  return count_;
}

uint32_t PlayoutScheduler::Run(void*) {
  pthread_setname_np(pthread_self(), "kx-playout");
  kx::Event* const events[] = {&stop_event(), &wake_};
  uint32_t wait_ms = 0;
  for (;;) {
    const int woken = kx::WaitAny(events, wait_ms);
    if (woken == 0) break;
    if (woken == kx::kWaitFailed) {
      // Paces the loop when waiting fails, so that it keeps ticking without spinning.
      std::this_thread::sleep_for(std::chrono::milliseconds(kPlayoutTickMs));
    }
    wait_ms = Tick();
  }
  done_event().Set();
  return 0;
}

}  // namespace morvelta
