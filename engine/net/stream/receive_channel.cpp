/*
 * Passes a read on to the channel's implementation and answers -1, as for an ended channel, when
 * construction left none.
 */
#include "engine/net/stream/receive_channel.h"

#include "engine/net/stream/stream_channel_impl.h"

namespace morvelta {

ReceiveChannel::ReceiveChannel(const kx::Clock& clock)
    : StreamChannel(kReceiveChannelKind, clock) {}

int ReceiveChannel::Receive(void* buffer, int size, uint8_t* track, uint32_t* budget_ms) {
  return impl() != nullptr ? impl()->Receive(buffer, size, track, budget_ms) : -1;
}

}  // namespace morvelta
