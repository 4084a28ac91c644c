#pragma once

// OutputQueue: kxclient's one writer of standard output. Lines come from the command thread
// and from the engine's threads (host messages); each is queued whole and written, in the order
// queued, by the queue's own thread, so a post never waits for the output.
//
// Threads: Push and Flush from any thread; the destructor on the owner's thread writes what is
// queued and stops the writer.

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

namespace kxclient {

class OutputQueue {
 public:
  explicit OutputQueue(std::FILE* out);
  ~OutputQueue();
  OutputQueue(const OutputQueue&) = delete;
  OutputQueue& operator=(const OutputQueue&) = delete;

  // Queues one line (a newline is added).
  void Push(std::string line);
  // Returns once every line queued before the call is written.
  void Flush();

 private:
  void Run();

  std::FILE* out_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::string> lines_;
  unsigned long long queued_ = 0;
  unsigned long long written_ = 0;
  bool stop_ = false;
  std::thread writer_;
};

}  // namespace kxclient
