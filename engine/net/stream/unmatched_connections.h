#pragma once

// UnmatchedConnections: the accepted stream connections whose hello matched no channel and
// that wait for one to be started. Each holds a connection handler thread of the net core, and
// anyone who reaches the listener can open them, so at most kMaxUnmatchedWaiting wait at once:
// a newer one closes the oldest.
//
// Threads: any (the connection handler threads).

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

#include "engine/net/socket/tcp_socket.h"

namespace morvelta {

class UnmatchedConnections {
 public:
  static UnmatchedConnections& Get();

  UnmatchedConnections(const UnmatchedConnections&) = delete;
  UnmatchedConnections& operator=(const UnmatchedConnections&) = delete;

  // Enters a waiting connection; when the limit is reached, the oldest waiting one is
  // cancelled (its wait ends at once and closes it). Answers the entry's id for Leave.
  uint64_t Enter(const std::shared_ptr<TcpSocket>& socket);
  void Leave(uint64_t id);
  size_t Waiting() const;

 private:
  UnmatchedConnections() = default;

  struct Entry {
    uint64_t id;
    std::weak_ptr<TcpSocket> socket;
  };

  mutable std::mutex mutex_;
  std::deque<Entry> waiting_;
  uint64_t next_id_ = 1;
};

}  // namespace morvelta
