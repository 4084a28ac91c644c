#pragma once

// PeerQueue: the envelopes waiting for one peer's write link, oldest first, at most
// kPeerQueueLimit of them. What no longer fits, and what the ageing expires, is handed back to
// the caller, which returns it to its sender.
//
// Threads: the transport thread only.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

namespace morvelta {

class PeerQueue {
 public:
  using Buffer = std::vector<uint8_t>;

  explicit PeerQueue(size_t limit);

  bool empty() const { return buffers_.empty(); }
  size_t size() const { return buffers_.size(); }
  const Buffer& front() const { return buffers_.front(); }

  // Appends at the tail; when the count then exceeds the limit, the head comes back.
  std::optional<Buffer> Append(Buffer envelope);
  // Makes `envelope` the head again (a write that did not finish); when the queue is full it
  // comes back instead.
  std::optional<Buffer> PutBack(Buffer envelope);
  // Removes and answers the head; the queue must not be empty.
  Buffer PopFront();
  // Every envelope whose time-to-live is below `elapsed_ms` leaves (oldest first, in the
  // answer); the others have `elapsed_ms` taken off their time-to-live.
  std::vector<Buffer> Age(uint32_t elapsed_ms);
  // Empties the queue, oldest first.
  std::vector<Buffer> TakeAll();

 private:
  const size_t limit_;
  std::deque<Buffer> buffers_;
};

}  // namespace morvelta
