/*
 * Passes a write on to the channel's implementation and answers -1, as for a failed write, when
 * construction left none.
 */
#include "engine/net/stream/send_channel.h"

#include "engine/net/stream/stream_channel_impl.h"

namespace morvelta {

SendChannel::SendChannel(const kx::Clock& clock) : StreamChannel(kSendChannelKind, clock) {}

int SendChannel::Send(const void* payload, int length, uint8_t track, uint32_t* budget_ms) {
  return impl() != nullptr ? impl()->Send(payload, length, track, budget_ms) : -1;
}

}  // namespace morvelta
