#pragma once

// MediaChannel: what the sender and the receivers do with a conference's stream channel, so
// that they run against the session's channels and against in-memory ones alike. The session
// hands a channel over as std::unique_ptr; its new owner resets and deletes it.
//
// Threads: Send (or Receive) on one thread at a time, the owner's stream thread; Reset and
// GetWaitHandle from any thread, as the net layer's channels allow.

#include <cstdint>

#include "platform/sys/wait_handle.h"

namespace morvelta {

class MediaChannel {
 public:
  virtual ~MediaChannel() = default;

  // Writes one frame of `length` bytes (0 is a keep-alive) on `track`: `length` once the write
  // started, -3 when the track is not carried, -2 when the budget ran out, -1 on failure. The
  // budget is in and out (ms left).
  virtual int Send(const void* payload, int length, uint8_t track, uint32_t* budget_ms) = 0;
  // Reads the next frame into `buffer` (at most `size` bytes): its length, its track in
  // *track; -2 when the budget ran out, -1 when the channel failed or ended.
  virtual int Receive(void* buffer, int size, uint8_t* track, uint32_t* budget_ms) = 0;
  // Readable when a frame (or the channel's end) waits; one handle for the channel's life.
  virtual kx::WaitHandle GetWaitHandle() const = 0;
  // Closes the connection; a waiting Send or Receive ends.
  virtual void Reset() = 0;
};

}  // namespace morvelta
