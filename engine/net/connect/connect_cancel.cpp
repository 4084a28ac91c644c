#include "engine/net/connect/connect_cancel.h"

#include <algorithm>

namespace morvelta {

void ConnectCancel::Cancel() {
  std::lock_guard lock(mutex_);
  cancelled_.store(true, std::memory_order_release);
  // Under the lock: a socket leaves the list (its Watch ends) before its owner may free it.
  for (Socket* socket : watched_) CloseSocketHandle(*socket);
  watched_.clear();
}

ConnectCancel::Watch::Watch(ConnectCancel* cancel, Socket& socket)
    : cancel_(cancel), socket_(socket) {
  if (cancel_ == nullptr) return;
  std::lock_guard lock(cancel_->mutex_);
  if (cancel_->cancelled()) {
    CloseSocketHandle(socket_);
    return;
  }
  cancel_->watched_.push_back(&socket_);
}

ConnectCancel::Watch::~Watch() {
  if (cancel_ == nullptr) return;
  std::lock_guard lock(cancel_->mutex_);
  std::erase(cancel_->watched_, &socket_);
}

}  // namespace morvelta
