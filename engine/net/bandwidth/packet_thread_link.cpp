/*
 * Each call holds one mutex from its null check through the listener or clock call, so Cut cannot
 * clear the pointers midway.
 */
#include "engine/net/bandwidth/packet_thread_link.h"

namespace morvelta {

bool PacketThreadLink::NowMs(uint32_t& out) {
  std::lock_guard lock(mutex_);
  if (clock_ == nullptr) return false;
  out = clock_->NowMs();
  return true;
}

void PacketThreadLink::SendDelay(uint32_t elapsed_ms, int32_t delay_ms) {
  std::lock_guard lock(mutex_);
  if (listener_ != nullptr) listener_->OnSendDelay(elapsed_ms, delay_ms);
}

void PacketThreadLink::ReceiveDelay(uint32_t elapsed_ms, int32_t delay_ms) {
  std::lock_guard lock(mutex_);
  if (listener_ != nullptr) listener_->OnReceiveDelay(elapsed_ms, delay_ms);
}

void PacketThreadLink::Cut() {
  // Blocks until a running callback returns, so a listener must not call Cut from inside one.
  std::lock_guard lock(mutex_);
  listener_ = nullptr;
  clock_ = nullptr;
}

}  // namespace morvelta
