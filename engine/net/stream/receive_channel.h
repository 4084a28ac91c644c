#pragma once

// ReceiveChannel: the stream channel that reads frames (its hello says kind 1).
// Threads: as StreamChannel; Receive on one thread at a time.

#include <cstdint>

#include "engine/net/stream/stream_channel.h"

namespace morvelta {

class ReceiveChannel : public StreamChannel {
 public:
  explicit ReceiveChannel(const kx::Clock& clock = kx::SystemClock::Get());

  // Reads the next frame: answers its payload length (0 for a keep-alive) and stores its
  // track; at most `size` bytes are copied, the rest of a longer payload is discarded. -2
  // when `budget_ms` ran out (null counts as 0; the frame read so far is kept for the next
  // call), -1 for a damaged frame (the connection is then replaced) or when the channel
  // ended.
  virtual int Receive(void* buffer, int size, uint8_t* track, uint32_t* budget_ms);
};

}  // namespace morvelta
