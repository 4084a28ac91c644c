#pragma once

// ThreadGroup: threads started together and ended together with a timed join. The owner waits
// for all of them at most for a given time, joins those that ended and leaves the others
// behind, detached. A body must therefore own (by shared_ptr or by value) everything it still
// uses after the owner may have given up on it; the group's own bookkeeping is shared the
// same way, so a thread left behind touches nothing that was freed.
//
// Threads: Start, WaitAll and JoinWithin belong to the owner's thread; the bodies run on their
// own threads and must never call into the group.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace morvelta {

class ThreadGroup {
 public:
  // Waits without a limit.
  static constexpr std::chrono::milliseconds kForever = std::chrono::milliseconds::max();

  ThreadGroup();
  // Threads not joined by then are left behind, as by JoinWithin(0).
  ~ThreadGroup();
  ThreadGroup(const ThreadGroup&) = delete;
  ThreadGroup& operator=(const ThreadGroup&) = delete;

  // Runs `body` on a new thread. False, with nothing started, when no thread could be made.
  bool Start(std::function<void()> body);

  // Threads started and not yet joined or left behind.
  size_t size() const { return threads_.size(); }

  // Waits until the body of every thread in the group has returned, at most `timeout`. True
  // when all did.
  bool WaitAll(std::chrono::milliseconds timeout);

  // WaitAll, then joins each thread whose body returned and detaches the others. The group is
  // empty afterwards; the answer is the number of threads left behind.
  size_t JoinWithin(std::chrono::milliseconds timeout);

 private:
  // What the threads report into; outlives the group while any thread holds it.
  struct Round {
    std::mutex mutex;
    std::condition_variable finished_cv;
    std::vector<bool> finished;
    size_t finished_count = 0;

    void Finish(size_t index);
  };

  std::shared_ptr<Round> round_;
  std::vector<std::thread> threads_;
};

}  // namespace morvelta
