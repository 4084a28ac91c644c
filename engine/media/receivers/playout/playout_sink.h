#pragma once

// PlayoutSink: where a playout queue shows a frame that is due. The receiver's is a
// RendererPlayoutSink; tests and benchmarks record or discard.
//
// Threads: Show runs on the scheduler thread, under the queue's lock; it must not call back
// into the queue.

#include <cstdint>
#include <span>

namespace morvelta {

class PlayoutSink {
 public:
  virtual ~PlayoutSink() = default;
  // `frame` is one decoded picture, valid only during the call.
  virtual void Show(std::span<const uint8_t> frame) = 0;
};

}  // namespace morvelta
