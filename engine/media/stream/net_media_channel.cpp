/*
 * Forwards each call to the one channel its constructor was given, send_ or receive_; the other
 * pointer stays null, which is how a call for the wrong direction is told apart and answered with
 * -1.
 */
#include "engine/media/stream/net_media_channel.h"

namespace morvelta {

NetMediaChannel::NetMediaChannel(std::unique_ptr<SendChannel> channel)
    : send_(std::move(channel)) {}

NetMediaChannel::NetMediaChannel(std::unique_ptr<ReceiveChannel> channel)
    : receive_(std::move(channel)) {}

NetMediaChannel::~NetMediaChannel() = default;

int NetMediaChannel::Send(const void* payload, int length, uint8_t track, uint32_t* budget_ms) {
  return send_ ? send_->Send(payload, length, track, budget_ms) : -1;
}

int NetMediaChannel::Receive(void* buffer, int size, uint8_t* track, uint32_t* budget_ms) {
  return receive_ ? receive_->Receive(buffer, size, track, budget_ms) : -1;
}

kx::WaitHandle NetMediaChannel::GetWaitHandle() const {
  if (send_) return send_->GetWaitHandle();
  if (receive_) return receive_->GetWaitHandle();
  // Reached only when the constructor was given a null channel.
  return kx::WaitHandle{};
}

void NetMediaChannel::Reset() {
  if (send_) send_->Reset();
  if (receive_) receive_->Reset();
}

}  // namespace morvelta
