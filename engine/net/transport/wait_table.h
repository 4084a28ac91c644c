#pragma once

// WaitTable: what the transport thread waits on in one turn, rebuilt every turn: the stop
// event, the command event, then each peer's link entries in list order, each with the peer
// and the kind of link event it stands for. At most kMaxWaitEntries.
//
// Threads: the transport thread only.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/net/transport/transport_constants.h"
#include "platform/sys/wait_handle.h"

namespace morvelta {

class TransportPeer;

// Link event kinds.
inline constexpr uint8_t kWriteLinkWrote = 0;
inline constexpr uint8_t kWriteLinkReadable = 1;
inline constexpr uint8_t kReadLinkWrote = 2;
inline constexpr uint8_t kReadLinkRead = 3;

class WaitTable {
 public:
  struct Entry {
    TransportPeer* peer = nullptr;  // null for the stop and command entries
    uint8_t kind = 0;
  };

  void Clear() {
    handles_.clear();
    entries_.clear();
  }
  // False (nothing added) when the table is full.
  bool Add(const kx::WaitHandle& handle, TransportPeer* peer, uint8_t kind) {
    if (handles_.size() >= kMaxWaitEntries) return false;
    handles_.push_back(handle);
    entries_.push_back(Entry{peer, kind});
    return true;
  }
  // Withdraws the entry added last.
  void RemoveLast() {
    handles_.pop_back();
    entries_.pop_back();
  }
  size_t size() const { return handles_.size(); }
  size_t free() const { return kMaxWaitEntries - handles_.size(); }
  const std::vector<kx::WaitHandle>& handles() const { return handles_; }
  const Entry& entry(size_t index) const { return entries_[index]; }

 private:
  std::vector<kx::WaitHandle> handles_;
  std::vector<Entry> entries_;
};

}  // namespace morvelta
