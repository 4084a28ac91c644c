/*
 * Keeps the waiting connections in order of arrival, so the front entry is the oldest. The entries
 * hold weak pointers and thus keep no socket alive.
 */
#include "engine/net/stream/unmatched_connections.h"

#include <algorithm>

#include "engine/net/stream/stream_constants.h"

namespace morvelta {

UnmatchedConnections& UnmatchedConnections::Get() {
  // Never destroyed, like the channel list: waiting handler threads use it until they end.
  static UnmatchedConnections* const connections = new UnmatchedConnections();
  return *connections;
}

uint64_t UnmatchedConnections::Enter(const std::shared_ptr<TcpSocket>& socket) {
  std::lock_guard lock(mutex_);
  // With 16 waiting, one is removed and the newcomer makes 16 again.
  while (waiting_.size() >= kMaxUnmatchedWaiting) {
    // An entry whose socket is already gone has nothing to close but still gives up its place.
    if (auto oldest = waiting_.front().socket.lock()) CloseSocketHandle(*oldest);
    waiting_.pop_front();
  }
  const uint64_t id = next_id_++;
  waiting_.push_back(Entry{id, socket});
  return id;
}

void UnmatchedConnections::Leave(uint64_t id) {
  std::lock_guard lock(mutex_);
  // Enter may have removed the entry already; then no id matches and nothing changes.
  waiting_.erase(std::remove_if(waiting_.begin(), waiting_.end(),
                                [id](const Entry& entry) { return entry.id == id; }),
                 waiting_.end());
}

size_t UnmatchedConnections::Waiting() const {
  std::lock_guard lock(mutex_);
  return waiting_.size();
}

}  // namespace morvelta
