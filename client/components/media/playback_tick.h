#pragma once

// PlaybackTick: the step of an AVI playback thread, 10 ms of real time. Tests inject one they
// drive by hand.
//
// Threads: Wait and Ended on the playback thread; Wake from any thread.

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace brisvane {

class PlaybackTick {
 public:
  virtual ~PlaybackTick() = default;
  // Returns after one step, or at once when woken since it last returned.
  virtual void Wait() = 0;
  // A stop was asked for: the current or next Wait returns at once.
  virtual void Wake() = 0;
  // The playback thread is about to end.
  virtual void Ended() {}
  // Before a new playback thread starts: a wake meant for the one before is forgotten.
  virtual void Reset() = 0;
};

// Steps of kPlaybackTickMs of real time.
class TimedPlaybackTick final : public PlaybackTick {
 public:
  static constexpr std::chrono::milliseconds kPlaybackTickMs{10};

  void Wait() override {
    std::unique_lock lock(mutex_);
    woken_.wait_for(lock, kPlaybackTickMs, [this] { return wake_; });
    wake_ = false;
  }
  void Wake() override {
    {
      std::lock_guard lock(mutex_);
      wake_ = true;
    }
    woken_.notify_all();
  }
  void Reset() override {
    std::lock_guard lock(mutex_);
    wake_ = false;
  }

 private:
  std::mutex mutex_;
  std::condition_variable woken_;
  bool wake_ = false;
};

}  // namespace brisvane
