#pragma once

// ListenerTable: the listeners of the own endpoint in kMaxListeners fixed slots (the first
// free slot is used). A slot is filled only while its socket listens.
//
// Threads: every call takes the table's lock (the listener lock). The accept thread waits on
// the descriptors it collected without the lock; only it closes single slots while it runs,
// and CloseAll is called only after it ended, so those descriptors stay open for its wait.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/core/endpoint/accept_endpoint.h"
#include "engine/net/core/net_core_constants.h"
#include "engine/net/socket/tcp_socket.h"
#include "platform/sys/wait_handle.h"

namespace morvelta {

class ListenerTable {
 public:
  ListenerTable() = default;
  ListenerTable(const ListenerTable&) = delete;
  ListenerTable& operator=(const ListenerTable&) = delete;

  // Opens the listeners of one accept entry and answers how many were opened: none for a
  // full table, port 0 or a protocol other than "Tcp" (any case); one on a named host; one
  // per own address for an empty host or an "all current" word.
  int OpenEntry(const std::string& host, uint16_t port, const std::string& protocol);

  size_t Count() const;
  // One entry (host, port, protocol) per listener, in slot order.
  std::vector<AcceptEndpoint> Addresses() const;

  // POLLIN handles of the listening slots, appended to `handles`, with their slot numbers.
  void CollectHandles(std::vector<kx::WaitHandle>& handles, std::vector<size_t>& slots) const;

  // Accepts one connection on `slot` into `out` (budget 0): 1, -2 nothing there (or taken by
  // the time we looked), -1 with errno in *error. -1 without error for an empty slot.
  int Accept(size_t slot, bool tune, std::unique_ptr<TcpSocket>& out, int* error);

  void Close(size_t slot);
  void CloseAll();

 private:
  struct Listener {
    std::string host;
    uint16_t port = 0;
    std::string protocol;
    std::unique_ptr<TcpSocket> socket;
  };

  // Lock held.
  bool OpenOne(const std::string& host, uint16_t port, const std::string& protocol);

  mutable std::mutex mutex_;
  std::array<Listener, kMaxListeners> slots_;
};

}  // namespace morvelta
