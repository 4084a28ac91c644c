#pragma once

// SendChannel: the stream channel that writes frames (its hello says kind 0).
// Threads: as StreamChannel; Send on one thread at a time.

#include <cstdint>

#include "engine/net/stream/stream_channel.h"

namespace morvelta {

class SendChannel : public StreamChannel {
 public:
  explicit SendChannel(const kx::Clock& clock = kx::SystemClock::Get());

  // Writes one frame of `length` payload bytes (0 .. 65,500; 0 is a keep-alive) on `track`.
  // Answers `length` once the write has started (the bytes need not have left yet), -3 when
  // the track is not carried, -2 when `budget_ms` ran out (null counts as 0), -1 on failure.
  // It first finishes the previous frame, and waits for a connection within the budget.
  // Write time-outs that add up to 10,000 ms replace the connection, and to the channel's
  // time-out reset the channel (-1).
  virtual int Send(const void* payload, int length, uint8_t track, uint32_t* budget_ms);
};

}  // namespace morvelta
