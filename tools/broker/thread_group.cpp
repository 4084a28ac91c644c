/*
 * Runs bodies on their own threads and joins the ended ones as it goes. A thread marks its entry
 * done under the mutex as its last step, and the next Spawn takes such entries off the list and
 * joins them. JoinAll closes the group and takes the whole list, so a later Spawn returns false.
 */
#include "tools/broker/thread_group.h"

#include <system_error>

namespace kxbroker {

void ThreadGroup::ReapLocked(std::list<std::unique_ptr<Worker>>& finished) {
  for (auto it = workers_.begin(); it != workers_.end();) {
    if ((*it)->done) {
      finished.push_back(std::move(*it));
      it = workers_.erase(it);
    } else {
      ++it;
    }
  }
}

bool ThreadGroup::Spawn(std::function<void()> body) {
  std::list<std::unique_ptr<Worker>> finished;
  bool started = false;
  {
    std::lock_guard lock(mutex_);
    ReapLocked(finished);
    if (!closed_) {
      auto worker = std::make_unique<Worker>();
      // The thread keeps this raw pointer: moving the unique_ptr between lists leaves the Worker
      // at its address.
      Worker* self = worker.get();
      try {
        worker->thread = std::thread([this, self, body = std::move(body)] {
          body();
          std::lock_guard done_lock(mutex_);
          self->done = true;
        });
        workers_.push_back(std::move(worker));
        started = true;
      } catch (const std::system_error&) {
        started = false;
      }
    }
  }
  // Joined outside the lock: an ended thread may still be taking it to mark itself done.
  for (auto& worker : finished) worker->thread.join();
  return started;
}

void ThreadGroup::JoinAll() {
  std::list<std::unique_ptr<Worker>> all;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    // Taken out so that the joins run without the mutex, which ending threads still need.
    all.swap(workers_);
  }
  for (auto& worker : all) {
    if (worker->thread.joinable()) worker->thread.join();
  }
}

}  // namespace kxbroker
