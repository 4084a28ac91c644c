/*
 * Runs each body on its own thread and lets the owner end them all with a timed join. Every thread
 * reports through a Round held by shared_ptr, in which slot i of the flags belongs to threads_[i],
 * so the two vectors must grow and empty together. JoinWithin waits, joins or detaches each thread
 * by its flag, then readies the group for new Start calls.
 */
#include "engine/core/thread/thread_group.h"

#include <exception>
#include <utility>

namespace morvelta {

// Flag and count change under one lock, so a waiter comparing the count with the number of slots
// sees both or neither.
void ThreadGroup::Round::Finish(size_t index) {
  std::lock_guard lock(mutex);
  finished[index] = true;
  ++finished_count;
  finished_cv.notify_all();
}

ThreadGroup::ThreadGroup() : round_(std::make_shared<Round>()) {}

ThreadGroup::~ThreadGroup() {
  if (threads_.empty()) return;
  // Joining under this lock cannot deadlock: a flag seen as set means that thread has finished its
  // locked work in Finish.
  std::lock_guard lock(round_->mutex);
  for (size_t i = 0; i < threads_.size(); ++i) {
    if (round_->finished[i]) {
      threads_[i].join();
    } else {
      threads_[i].detach();
    }
  }
}

bool ThreadGroup::Start(std::function<void()> body) {
  size_t index = 0;
  try {
    // Reserving first means the later emplace_back cannot fail for lack of room in the vector,
    // only in making the thread.
    threads_.reserve(threads_.size() + 1);
    std::lock_guard lock(round_->mutex);
    index = round_->finished.size();
    round_->finished.push_back(false);
  } catch (const std::exception&) {
    return false;
  }
  try {
    threads_.emplace_back([round = round_, index, body = std::move(body)]() mutable {
      body();
      // What the body captured goes before the owner may think the thread is done with it.
      body = nullptr;
      round->Finish(index);
    });
  } catch (const std::exception&) {
    std::lock_guard lock(round_->mutex);
    round_->finished.pop_back();
    return false;
  }
  return true;
}

bool ThreadGroup::WaitAll(std::chrono::milliseconds timeout) {
  std::unique_lock lock(round_->mutex);
  const auto all_done = [&] { return round_->finished_count == round_->finished.size(); };
  // Kept apart because wait_for adds the timeout to the current time, which would overflow for
  // milliseconds::max().
  if (timeout == kForever) {
    round_->finished_cv.wait(lock, all_done);
    return true;
  }
  return round_->finished_cv.wait_for(lock, timeout, all_done);
}

size_t ThreadGroup::JoinWithin(std::chrono::milliseconds timeout) {
  if (threads_.empty()) return 0;
  WaitAll(timeout);
  std::vector<bool> finished;
  {
    std::lock_guard lock(round_->mutex);
    // Joins then run without the lock. A body that returns after this copy still counts as left
    // behind.
    finished = round_->finished;
  }
  size_t left_behind = 0;
  for (size_t i = 0; i < threads_.size(); ++i) {
    if (finished[i]) {
      threads_[i].join();
    } else {
      threads_[i].detach();
      ++left_behind;
    }
  }
  threads_.clear();
  if (left_behind == 0) {
    std::lock_guard lock(round_->mutex);
    round_->finished.clear();
    round_->finished_count = 0;
  } else {
    // The threads left behind keep reporting into the old round.
    round_ = std::make_shared<Round>();
  }
  return left_behind;
}

}  // namespace morvelta
