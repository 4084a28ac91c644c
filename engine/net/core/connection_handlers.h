#pragma once

// ConnectionHandlers: the threads that serve accepted connections, one per connection, at
// most kMaxConnectionHandlers at once.
//
// Each thread holds its socket through a shared_ptr and the set keeps a weak reference, so
// that StopAll can wake a thread blocked on it (CloseSocketHandle) while the thread, or the
// handshake callback it hands the socket to, stays the socket's owner. A thread that ended is
// joined by the next Start or by StopAll.
//
// Threads: Start comes from the accept thread, StopAll from NetShutdown after the accept
// thread ended; both are thread-safe. A connection thread must not call StopAll.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/net/socket/tcp_socket.h"

namespace morvelta {

class ConnectionHandlers {
 public:
  using Work = std::function<void(std::shared_ptr<TcpSocket> socket)>;

  explicit ConnectionHandlers(size_t max_threads);
  ~ConnectionHandlers();
  ConnectionHandlers(const ConnectionHandlers&) = delete;
  ConnectionHandlers& operator=(const ConnectionHandlers&) = delete;

  // Runs `work` on a new thread with the socket. False (the socket untouched, for the caller
  // to close) when the limit is reached, StopAll is running or no thread can be started.
  bool Start(std::shared_ptr<TcpSocket> socket, Work work);

  // Threads running now.
  size_t Running() const;

  // Wakes every running thread by cancelling its socket and joins all of them.
  void StopAll();

 private:
  struct Entry {
    std::thread thread;
    std::weak_ptr<TcpSocket> socket;
  };

  void Finish(uint64_t id);
  // Joins the threads that ended (outside the lock).
  void ReapFinished();

  const size_t max_threads_;
  mutable std::mutex mutex_;
  std::map<uint64_t, Entry> running_;
  std::vector<std::thread> finished_;
  uint64_t next_id_ = 1;
  bool stopping_ = false;
};

}  // namespace morvelta
