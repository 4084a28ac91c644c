#pragma once

// The connections the broker is serving, so that a stop can shut every one of them down and
// a flood of connections is refused past a bound.
//
// Threads: any thread.

#include <cstddef>
#include <memory>
#include <mutex>
#include <set>

#include "tools/broker/stream_connection.h"

namespace kxbroker {

class ConnectionRegistry {
 public:
  explicit ConnectionRegistry(size_t limit) : limit_(limit) {}

  // False (nothing kept) when `limit` connections are served already or the registry closed;
  // the caller then lets the connection go.
  bool Add(const std::shared_ptr<StreamConnection>& connection);
  void Remove(const std::shared_ptr<StreamConnection>& connection);
  // Shuts every connection down and refuses new ones.
  void ShutdownAll();

 private:
  const size_t limit_;
  std::mutex mutex_;
  std::set<std::shared_ptr<StreamConnection>> connections_;
  bool closed_ = false;
};

}  // namespace kxbroker
