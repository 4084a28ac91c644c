#pragma once

// The broker's worker threads (one per connection, the accept loops, the ageing tick): each is
// joined once it has ended, at the latest by JoinAll.
//
// Threads: Spawn and JoinAll from any thread; JoinAll must not run on a thread of the group.

#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

namespace kxbroker {

class ThreadGroup {
 public:
  ThreadGroup() = default;
  ~ThreadGroup() { JoinAll(); }
  ThreadGroup(const ThreadGroup&) = delete;
  ThreadGroup& operator=(const ThreadGroup&) = delete;

  // Runs `body` on a new thread; false when the group is closed or no thread could be made.
  bool Spawn(std::function<void()> body);
  // Refuses new threads and joins every thread.
  void JoinAll();

 private:
  struct Worker {
    std::thread thread;
    bool done = false;  // under mutex_
  };
  // Joins the workers that have ended; called with mutex_ held.
  void ReapLocked(std::list<std::unique_ptr<Worker>>& finished);

  std::mutex mutex_;
  std::list<std::unique_ptr<Worker>> workers_;
  bool closed_ = false;
};

}  // namespace kxbroker
