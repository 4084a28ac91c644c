#pragma once

// WaitList: the events the send thread waits on, each with the handler it runs when the event
// fires. The send thread holds the list's lock while it waits and while a handler runs; adding
// and removing take the same lock, so an entry leaves the list only between two waits and its
// source may then be closed.
//
// A thread that wants the lock sets the list's wake event and is let in before the send thread
// waits again, so that a program's request does not sit out a whole idle wait.
//
// Threads: Add, Remove and Clear from any thread; LockForWait, Wait, Dispatch and Unlock from
// the send thread.

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "engine/media/sender/sender_constants.h"
#include "platform/sys/event.h"

namespace morvelta {

class WaitList {
 public:
  // Answers 0 to go on, non-zero to end the send thread.
  using Callback = int (*)(void* owner, void* argument);

  // Wait's answer when another thread wants the lock.
  static constexpr int kWoken = -3;

  WaitList() = default;

  // Waits up to 5000 ms for the lock. False when it could not be taken or the list is full.
  bool Add(kx::Event* handle, Callback callback, void* argument);
  // Moves the last entry into the removed one's place. False when the lock could not be taken.
  bool Remove(const kx::Event* handle);
  bool Clear();
  int count() const { return count_.load(std::memory_order_acquire); }

  // The send thread's side: the lock (after any thread waiting for it), one wait over the
  // entries (the lowest ready index, kx::kWaitTimeout, kx::kWaitFailed or kWoken), a handler.
  bool LockForWait(uint32_t timeout_ms);
  void Unlock();
  int Wait(uint32_t timeout_ms);
  int Dispatch(int index, void* owner);

 private:
  class Request;

  // The list's lock, with a time limit (a mutex and a flag rather than std::timed_mutex, whose
  // timed lock the thread sanitizer does not see).
  bool TryLockFor(uint32_t timeout_ms);

  std::mutex lock_mutex_;
  std::condition_variable lock_released_;
  bool locked_ = false;
  std::atomic<int> waiting_{0};
  kx::Event wake_{kx::Event::Mode::kAutoReset, false};
  std::atomic<int> count_{0};
  std::array<kx::Event*, sender::kWaitListEntries + 1> handles_{};
  std::array<Callback, sender::kWaitListEntries> callbacks_{};
  std::array<void*, sender::kWaitListEntries> arguments_{};
};

}  // namespace morvelta
