#include "engine/net/stream/stream_connect_threads.h"

#include <system_error>
#include <utility>

#include "engine/net/core/net_core.h"

namespace morvelta {

StreamConnectThreads& StreamConnectThreads::Get() {
  static StreamConnectThreads threads;
  return threads;
}

StreamConnectThreads::StreamConnectThreads() {
  // Made first, so that it is destroyed after this object has joined the threads that use it.
  NetCore::Get();
}

StreamConnectThreads::~StreamConnectThreads() {
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mutex_);
    for (auto& [id, thread] : running_) threads.push_back(std::move(thread));
    for (std::thread& thread : finished_) threads.push_back(std::move(thread));
    running_.clear();
    finished_.clear();
  }
  for (std::thread& thread : threads) {
    if (thread.joinable()) thread.join();
  }
}

bool StreamConnectThreads::Start(std::function<void()> work) {
  ReapFinished();
  std::lock_guard lock(mutex_);
  const uint64_t id = next_id_++;
  try {
    // Started under the lock: Finish waits for it, so the map holds the thread object before
    // the thread can move it out.
    running_[id] = std::thread([this, id, work = std::move(work)] {
      work();
      Finish(id);
    });
  } catch (const std::system_error&) {
    running_.erase(id);
    return false;
  }
  return true;
}

size_t StreamConnectThreads::Running() const {
  std::lock_guard lock(mutex_);
  return running_.size();
}

void StreamConnectThreads::Finish(uint64_t id) {
  std::lock_guard lock(mutex_);
  auto it = running_.find(id);
  if (it == running_.end()) return;
  finished_.push_back(std::move(it->second));
  running_.erase(it);
}

void StreamConnectThreads::ReapFinished() {
  std::vector<std::thread> ended;
  {
    std::lock_guard lock(mutex_);
    ended.swap(finished_);
  }
  for (std::thread& thread : ended) {
    if (thread.joinable()) thread.join();
  }
}

size_t StreamConnectThreadCount() { return StreamConnectThreads::Get().Running(); }

}  // namespace morvelta
