#pragma once

// StreamConnectThreads: the stream channels' connect threads. A channel that is reset or destroyed
// does not wait for its connect thread (the thread finds out under the list lock and closes
// what it got); the threads are joined when they end, and at the latest when the process
// ends, before the net core they use is gone.
//
// Threads: any.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace morvelta {

class StreamConnectThreads {
 public:
  static StreamConnectThreads& Get();

  ~StreamConnectThreads();
  StreamConnectThreads(const StreamConnectThreads&) = delete;
  StreamConnectThreads& operator=(const StreamConnectThreads&) = delete;

  // False when no thread could be started.
  bool Start(std::function<void()> work);
  size_t Running() const;

 private:
  StreamConnectThreads();
  void Finish(uint64_t id);
  void ReapFinished();

  mutable std::mutex mutex_;
  std::map<uint64_t, std::thread> running_;
  std::vector<std::thread> finished_;
  uint64_t next_id_ = 1;
};

// Connect threads running now (tests wait for them to end).
size_t StreamConnectThreadCount();

}  // namespace morvelta
