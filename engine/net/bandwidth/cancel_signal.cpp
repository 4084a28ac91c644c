/*
 * Sets the cancel flag and ends what may be blocking: sleeps, connects and watched sockets. The
 * flag is set and the socket list changed under one mutex, so a live socket given to Watch is
 * closed either by Cancel or by Watch itself.
 */
#include "engine/net/bandwidth/cancel_signal.h"

#include <algorithm>

namespace morvelta {

void CancelSignal::Cancel() {
  std::vector<std::shared_ptr<Socket>> to_close;
  {
    std::lock_guard lock(mutex_);
    // Set under the mutex: otherwise a sleeper between its check and its wait would miss the
    // notify.
    cancelled_.store(true, std::memory_order_release);
    for (const auto& weak : sockets_) {
      if (auto socket = weak.lock()) to_close.push_back(std::move(socket));
    }
    sockets_.clear();
  }
  wake_.notify_all();
  connects_.Cancel();
  for (const auto& socket : to_close) CloseSocketHandle(*socket);
}

void CancelSignal::Silence() {
  Cancel();
  // This thread already holds listener_mutex_ through Deliver, so locking it again would deadlock.
  if (delivering_.load(std::memory_order_acquire) == std::this_thread::get_id()) return;
  // Waits for a listener call under way; every later one sees the flag.
  std::lock_guard gate(listener_mutex_);
}

bool CancelSignal::SleepFor(std::chrono::milliseconds duration) {
  std::unique_lock lock(mutex_);
  return wake_.wait_for(lock, duration, [&] { return cancelled(); });
}

void CancelSignal::Watch(const std::shared_ptr<Socket>& socket) {
  {
    std::lock_guard lock(mutex_);
    if (!cancelled()) {
      std::erase_if(sockets_, [](const std::weak_ptr<Socket>& weak) { return weak.expired(); });
      sockets_.push_back(socket);
      return;
    }
  }
  CloseSocketHandle(*socket);
}

}  // namespace morvelta
