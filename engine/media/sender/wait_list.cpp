/*
 * Three parallel arrays hold the entries, so one index names an event, its handler and its
 * argument. The send thread goes through LockForWait, Wait, Dispatch and Unlock, while changes
 * from other threads go through Request. An index from Wait is good only under the same hold of
 * the lock, because Remove reorders the entries.
 */
#include "engine/media/sender/wait_list.h"

#include <chrono>
#include <span>
#include <thread>

#include "platform/sys/wait_any.h"

namespace morvelta {

// Holds the list's lock for a thread other than the send thread, and lets the send thread see
// that someone waits for it.
class WaitList::Request {
 public:
  explicit Request(WaitList& list) : list_(list) {
    // Raised before the wake event is set: a send thread woken first could find no one waiting and
    // take the lock again.
    list_.waiting_.fetch_add(1, std::memory_order_acq_rel);
    list_.wake_.Set();
    locked_ = list_.TryLockFor(sender::kListLockWaitMs);
  }
  ~Request() {
    if (locked_) list_.Unlock();
    list_.waiting_.fetch_sub(1, std::memory_order_acq_rel);
  }
  bool locked() const { return locked_; }

 private:
  WaitList& list_;
  bool locked_ = false;
};

bool WaitList::Add(kx::Event* handle, Callback callback, void* argument) {
  Request request(*this);
  const int n = count();
  // The limit leaves the extra slot of handles_ free for wake_.
  if (!request.locked() || n >= static_cast<int>(sender::kWaitListEntries) || handle == nullptr) {
    return false;
  }
  const auto i = static_cast<size_t>(n);
  handles_[i] = handle;
  callbacks_[i] = callback;
  arguments_[i] = argument;
  count_.store(n + 1, std::memory_order_release);
  return true;
}

bool WaitList::Remove(const kx::Event* handle) {
  Request request(*this);
  if (!request.locked()) return false;
  const int n = count();
  for (int i = 0; i < n; ++i) {
    const auto at = static_cast<size_t>(i);
    if (handles_[at] != handle) continue;
    // The order is not kept: removing A from A, B, C leaves C, B. A handle that is not in the list
    // still gives true.
    const auto last = static_cast<size_t>(n - 1);
    handles_[at] = handles_[last];
    callbacks_[at] = callbacks_[last];
    arguments_[at] = arguments_[last];
    count_.store(n - 1, std::memory_order_release);
    break;
  }
  return true;
}

bool WaitList::Clear() {
  Request request(*this);
  if (!request.locked()) return false;
  count_.store(0, std::memory_order_release);
  return true;
}

// The time limit applies to the lock alone and starts once the waiting requests are done.
bool WaitList::LockForWait(uint32_t timeout_ms) {
  while (waiting_.load(std::memory_order_acquire) > 0) std::this_thread::yield();
  return TryLockFor(timeout_ms);
}

bool WaitList::TryLockFor(uint32_t timeout_ms) {
  std::unique_lock<std::mutex> lock(lock_mutex_);
  if (!lock_released_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                               [this] { return !locked_; })) {
    return false;
  }
  locked_ = true;
  return true;
}

void WaitList::Unlock() {
  {
    std::lock_guard<std::mutex> lock(lock_mutex_);
    locked_ = false;
  }
  lock_released_.notify_all();
}

int WaitList::Wait(uint32_t timeout_ms) {
  const auto n = static_cast<size_t>(count());
  // With two entries wake_ sits at index 2, and a ready index of 2 becomes kWoken. An entry that
  // is ready as well has the lower index and goes first.
  handles_[n] = &wake_;
  const int ready = kx::WaitAny(std::span<kx::Event* const>(handles_.data(), n + 1), timeout_ms);
  return ready == static_cast<int>(n) ? kWoken : ready;
}

int WaitList::Dispatch(int index, void* owner) {
  // Answers such as kWoken run no handler, and 0 lets the send thread go on.
  if (index < 0 || index >= count()) return 0;
  const auto i = static_cast<size_t>(index);
  return callbacks_[i](owner, arguments_[i]);
}

}  // namespace morvelta
