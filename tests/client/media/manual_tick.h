#pragma once

// A playback tick the test drives: the playback thread runs one tick per Step, which returns
// once the thread waits for the next tick (true) or has ended (false). What the thread did
// in that tick is then visible to the test.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "client/components/media/playback_tick.h"

namespace brisvane::testing {

class ManualTick final : public PlaybackTick {
 public:
  static constexpr std::chrono::seconds kPatience{20};

  void Wait() override {
    std::unique_lock lock(mutex_);
    ++waits_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return granted_ >= waits_ || woken_; });
    woken_ = false;
    granted_ = waits_;
  }
  void Wake() override {
    std::lock_guard lock(mutex_);
    woken_ = true;
    changed_.notify_all();
  }
  void Ended() override {
    std::lock_guard lock(mutex_);
    ++ends_;
    changed_.notify_all();
  }
  void Reset() override {
    std::lock_guard lock(mutex_);
    woken_ = false;
  }

  // Waits until the thread waits for a tick; false when it ended instead.
  bool Ready() {
    std::unique_lock lock(mutex_);
    const uint64_t ends = ends_;
    changed_.wait_for(lock, kPatience, [&] { return waits_ > granted_ || ends_ > ends; });
    return waits_ > granted_;
  }
  // One tick: true once the thread waits for the next.
  bool Step() {
    if (!Ready()) return false;
    std::unique_lock lock(mutex_);
    const uint64_t target = waits_ + 1;
    const uint64_t ends = ends_;
    granted_ = waits_;
    changed_.notify_all();
    changed_.wait_for(lock, kPatience, [&] { return waits_ >= target || ends_ > ends; });
    return waits_ >= target;
  }
  uint64_t ends() const {
    std::lock_guard lock(mutex_);
    return ends_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  uint64_t waits_ = 0;
  uint64_t granted_ = 0;
  uint64_t ends_ = 0;
  bool woken_ = false;
};

}  // namespace brisvane::testing
