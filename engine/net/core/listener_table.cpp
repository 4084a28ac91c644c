/*
 * Opens, collects, accepts on and closes the listening sockets held in a fixed array of slots. A
 * slot is free when its socket pointer is empty, and its index is what the caller carries from
 * CollectHandles to Accept and Close. The public methods take the mutex themselves, while OpenOne
 * relies on its caller holding it.
 */
#include "engine/net/core/listener_table.h"

#include "engine/net/core/listen_address.h"
#include "engine/net/socket/ipv4_address.h"
#include "engine/net/socket/local_addresses.h"
#include "engine/net/socket/socket_constants.h"
#include "engine/net/socket/text_compare.h"

namespace morvelta {

int ListenerTable::OpenEntry(const std::string& host, uint16_t port, const std::string& protocol) {
  if (port == 0 || !StringsEqualNoCase(protocol.c_str(), "Tcp")) return 0;
  std::lock_guard lock(mutex_);
  if (!host.empty() && !IsAllCurrentHost(host)) return OpenOne(host, port, protocol) ? 1 : 0;
  // One listener per own address, never the wildcard: the listen addresses are advertised
  // to peers, and 0.0.0.0 would tell them nothing.
  int opened = 0;
  std::vector<uint32_t> addresses = LocalAddresses();
  // More addresses than slots could never be opened. Slots taken by earlier entries reduce the
  // room further, and OpenOne then answers false for the rest.
  if (addresses.size() > kMaxListeners) addresses.resize(kMaxListeners);
  for (uint32_t address : addresses) {
    // An address that cannot be opened is passed over, so the others still get their listeners.
    if (OpenOne(FormatDottedAddress(address), port, protocol)) ++opened;
  }
  return opened;
}

bool ListenerTable::OpenOne(const std::string& host, uint16_t port, const std::string& protocol) {
  for (Listener& slot : slots_) {
    if (slot.socket) continue;
    auto socket = std::make_unique<TcpSocket>();
    // Backlog 0: the system maximum.
    if (!socket->Listen(host, port, 0, false)) return false;
    // Written only after Listen succeeded; a failure leaves the slot free.
    slot = Listener{host, port, protocol, std::move(socket)};
    return true;
  }
  return false;
}

size_t ListenerTable::Count() const {
  std::lock_guard lock(mutex_);
  size_t count = 0;
  for (const Listener& slot : slots_) count += slot.socket ? 1 : 0;
  return count;
}

std::vector<AcceptEndpoint> ListenerTable::Addresses() const {
  std::lock_guard lock(mutex_);
  std::vector<AcceptEndpoint> out;
  for (const Listener& slot : slots_) {
    if (slot.socket) out.emplace_back(slot.host.c_str(), slot.port, slot.protocol.c_str());
  }
  return out;
}

void ListenerTable::CollectHandles(std::vector<kx::WaitHandle>& handles,
                                   std::vector<size_t>& slots) const {
  std::lock_guard lock(mutex_);
  for (size_t i = 0; i < slots_.size(); ++i) {
    const Listener& slot = slots_[i];
    // A socket that has left the listening state is not waited on, though its slot stays taken
    // until it is closed.
    if (!slot.socket || slot.socket->GetState() != kSocketStateListening) continue;
    handles.push_back(kx::WaitHandle::Readiness(slot.socket->GetHandle(), POLLIN));
    // Pushed in step with the handle. If the caller put one handle of its own in front, handles[i
    // + 1] belongs to slots[i].
    slots.push_back(i);
  }
}

int ListenerTable::Accept(size_t slot, bool tune, std::unique_ptr<TcpSocket>& out, int* error) {
  *error = 0;
  std::lock_guard lock(mutex_);
  if (slot >= slots_.size() || !slots_[slot].socket) return kSocketFailed;
  auto socket = std::make_unique<TcpSocket>();
  // A zero budget keeps the call from waiting while the table's lock is held.
  uint32_t budget_ms = 0;
  const int result = socket->Accept(*slots_[slot].socket, &budget_ms, tune);
  if (result == 1) {
    out = std::move(socket);
  } else if (result == kSocketFailed) {
    *error = socket->LastReadError();
  }
  return result;
}

void ListenerTable::Close(size_t slot) {
  std::lock_guard lock(mutex_);
  // Overwriting the slot destroys its TcpSocket and makes the slot free for OpenOne again.
  if (slot < slots_.size()) slots_[slot] = Listener{};
}

void ListenerTable::CloseAll() {
  std::lock_guard lock(mutex_);
  for (Listener& slot : slots_) slot = Listener{};
}

}  // namespace morvelta
