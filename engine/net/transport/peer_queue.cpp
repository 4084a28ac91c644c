/*
 * Holds envelopes in a deque, with the oldest at the front. Buffers are moved in and out rather
 * than copied, and those that leave undelivered go to the caller as return values.
 */
#include "engine/net/transport/peer_queue.h"

#include <utility>

#include "engine/net/transport/envelope_format.h"

namespace morvelta {

PeerQueue::PeerQueue(size_t limit) : limit_(limit) {}

std::optional<PeerQueue::Buffer> PeerQueue::Append(Buffer envelope) {
  buffers_.push_back(std::move(envelope));
  // With a limit of 3 and a, b, c queued, appending d returns a and leaves b, c, d.
  if (buffers_.size() <= limit_) return std::nullopt;
  return PopFront();
}

std::optional<PeerQueue::Buffer> PeerQueue::PutBack(Buffer envelope) {
  if (buffers_.size() >= limit_) return envelope;
  buffers_.push_front(std::move(envelope));
  return std::nullopt;
}

PeerQueue::Buffer PeerQueue::PopFront() {
  Buffer head = std::move(buffers_.front());
  buffers_.pop_front();
  return head;
}

std::vector<PeerQueue::Buffer> PeerQueue::Age(uint32_t elapsed_ms) {
  std::vector<Buffer> expired;
  std::deque<Buffer> kept;
  for (Buffer& buffer : buffers_) {
    const uint32_t left = EnvelopeTimeToLive(buffer);
    // The strict comparison also keeps the subtraction below from wrapping. For 1000 ms elapsed,
    // 999 expires, 1000 stays with 0 left and 1500 stays with 500.
    if (left < elapsed_ms) {
      expired.push_back(std::move(buffer));
    } else {
      SetEnvelopeTimeToLive(buffer, left - elapsed_ms);
      kept.push_back(std::move(buffer));
    }
  }
  buffers_ = std::move(kept);
  return expired;
}

std::vector<PeerQueue::Buffer> PeerQueue::TakeAll() {
  std::vector<Buffer> all;
  all.reserve(buffers_.size());
  for (Buffer& buffer : buffers_) all.push_back(std::move(buffer));
  buffers_.clear();
  return all;
}

}  // namespace morvelta
