#pragma once

// How a running bandwidth test is stopped from outside: a flag that every step looks at
// before it begins, sleeps that end early, the connect in progress (NetConnect ends inside its
// attempt), and the sockets of the test, whose blocking calls end when the flag is set
// (CloseSocketHandle). Listener calls go through Deliver, so that none runs once Silence has
// returned.
//
// Thread-safe. Held by shared_ptr by the handle, the runner and the packet threads.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/net/connect/connect_cancel.h"
#include "engine/net/socket/socket.h"

namespace morvelta {

class CancelSignal {
 public:
  bool cancelled() const { return cancelled_.load(std::memory_order_acquire); }

  // Sets the flag, wakes every sleeper, cancels the connects and closes the handle of every
  // watched socket.
  void Cancel();
  // Cancel, then waits for a listener call under way on another thread: none runs after.
  void Silence();

  // Runs `call` (a listener call answering whether the test goes on) unless the flag is set;
  // false without calling once it is.
  template <typename Call>
  bool Deliver(Call&& call) {
    std::lock_guard lock(listener_mutex_);
    if (cancelled()) return false;
    delivering_.store(std::this_thread::get_id(), std::memory_order_release);
    const bool answer = call();
    delivering_.store(std::thread::id(), std::memory_order_release);
    return answer;
  }

  // What the test's NetConnect calls are cancelled with.
  ConnectCancel& connects() { return connects_; }

  // Sleeps for `duration` unless the flag is or becomes set; true when it is set.
  bool SleepFor(std::chrono::milliseconds duration);

  // Closes the socket's handle on Cancel, or at once when cancelled already. Only a weak
  // reference is kept: the socket may go whenever its owners drop it.
  void Watch(const std::shared_ptr<Socket>& socket);

 private:
  std::atomic<bool> cancelled_{false};
  ConnectCancel connects_;
  // Held by Deliver across a listener call; `delivering_` tells a Silence made inside one
  // (which must not wait for itself).
  std::mutex listener_mutex_;
  std::atomic<std::thread::id> delivering_{};
  std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<std::weak_ptr<Socket>> sockets_;
};

}  // namespace morvelta
