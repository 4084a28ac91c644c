/*
 * Keeps served connections alive by shared ownership, and checks the limit and the closed flag
 * under the lock that inserts, so none joins once ShutdownAll has marked the set closed.
 */
#include "tools/broker/connection_registry.h"

namespace kxbroker {

bool ConnectionRegistry::Add(const std::shared_ptr<StreamConnection>& connection) {
  std::lock_guard lock(mutex_);
  if (closed_ || connections_.size() >= limit_) return false;
  connections_.insert(connection);
  return true;
}

void ConnectionRegistry::Remove(const std::shared_ptr<StreamConnection>& connection) {
  std::lock_guard lock(mutex_);
  connections_.erase(connection);
}

void ConnectionRegistry::ShutdownAll() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  for (const auto& connection : connections_) connection->Shutdown();
}

}  // namespace kxbroker
