#include "engine/media/receivers/playout/playout_scheduler.h"

#include <pthread.h>

#include <chrono>
#include <thread>

#include "platform/sys/wait_any.h"

namespace morvelta {

PlayoutScheduler::PlayoutScheduler() = default;

PlayoutScheduler::~PlayoutScheduler() { StopAndJoin(); }

int PlayoutScheduler::Register(VideoPlayoutQueue* queue) {
  if (queue == nullptr) return -1;
  std::lock_guard lock(lock_);
  for (int index = 0; index < kMaxPlayoutQueues; ++index) {
    if (queues_[index] == nullptr) {
      queues_[index] = queue;
      ++count_;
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

void PlayoutScheduler::Tick() {
  std::lock_guard lock(lock_);
  for (VideoPlayoutQueue* queue : queues_) {
    if (queue != nullptr) queue->PlayDue();
  }
}

int PlayoutScheduler::count() const {
  std::lock_guard lock(lock_);
  return count_;
}

uint32_t PlayoutScheduler::Run(void*) {
  pthread_setname_np(pthread_self(), "kx-playout");
  kx::Event* const stop[] = {&stop_event()};
  for (;;) {
    const int woken = kx::WaitAny(stop, kPlayoutTickMs);
    if (woken == kx::kWaitTimeout) {
      Tick();
    } else if (woken == kx::kWaitFailed) {
      std::this_thread::sleep_for(std::chrono::milliseconds(kPlayoutTickMs));
    } else {
      break;
    }
  }
  done_event().Set();
  return 0;
}

}  // namespace morvelta
