#include "tools/kxclient/output_queue.h"

#include <pthread.h>

#include <utility>

namespace kxclient {

OutputQueue::OutputQueue(std::FILE* out) : out_(out), writer_([this] { Run(); }) {}

OutputQueue::~OutputQueue() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  changed_.notify_all();
  writer_.join();
}

void OutputQueue::Push(std::string line) {
  {
    std::lock_guard lock(mutex_);
    lines_.push_back(std::move(line));
    ++queued_;
  }
  changed_.notify_all();
}

void OutputQueue::Flush() {
  std::unique_lock lock(mutex_);
  const unsigned long long target = queued_;
  changed_.wait(lock, [&] { return written_ >= target; });
}

void OutputQueue::Run() {
  // A measurement of the engine in this process tells its own writing apart by the name.
  pthread_setname_np(pthread_self(), "kxc-output");
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [&] { return stop_ || !lines_.empty(); });
    if (lines_.empty()) return;  // stopping, and everything is out
    std::string line = std::move(lines_.front());
    lines_.pop_front();
    lock.unlock();
    std::fwrite(line.data(), 1, line.size(), out_);
    std::fputc('\n', out_);
    std::fflush(out_);
    lock.lock();
    ++written_;
    changed_.notify_all();
  }
}

}  // namespace kxclient
