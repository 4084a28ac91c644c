/*
 * Ties a stream connection to its hello, a queue of frames and an eventfd that serves as its
 * thread's wake-up. Close, SetPaused and Enqueue change the state first and signal afterwards, so
 * the woken thread finds the change. Enqueue and Pop keep the queue and its counts in step under
 * one lock.
 */
#include "tools/broker/stream_link.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>

namespace kxbroker {

StreamLink::StreamLink(uint64_t id, std::shared_ptr<StreamConnection> connection,
                       morvelta::StreamHello hello)
    : id_(id),
      connection_(std::move(connection)),
      hello_(std::move(hello)),
      wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

// The id is left out, as it differs between two connections of the same client.
bool StreamLink::SameIdentity(const StreamLink& other) const {
  return hello_.kind == other.hello_.kind && hello_.conference == other.hello_.conference &&
         hello_.own_user == other.hello_.own_user && hello_.other_user == other.hello_.other_user &&
         hello_.own_endpoint == other.hello_.own_endpoint;
}

void StreamLink::Wake() {
  if (!wake_) return;
  const uint64_t one = 1;
  [[maybe_unused]] const ssize_t n = ::write(wake_.get(), &one, sizeof one);
}

void StreamLink::DrainWake() {
  if (!wake_) return;
  // One read sets the eventfd's counter back to 0, so several wake-ups before it count as one.
  uint64_t count = 0;
  [[maybe_unused]] const ssize_t n = ::read(wake_.get(), &count, sizeof count);
}

void StreamLink::Close() {
  connection_->Shutdown();
  Wake();
}

void StreamLink::SetPaused(bool paused) {
  paused_.store(paused, std::memory_order_release);
  Wake();
}

bool StreamLink::Enqueue(StreamFrame frame, size_t limit_bytes) {
  {
    std::lock_guard lock(mutex_);
    // The room left is the limit less what is queued, never below 0, so size_t cannot wrap. With a
    // limit of 1000 and 900 queued, a frame of 200 finds 100 and is refused.
    if (frame->size() > limit_bytes - std::min(limit_bytes, counts_.queued_bytes)) return false;
    counts_.queued_bytes += frame->size();
    ++counts_.queued_frames;
    queue_.push_back(std::move(frame));
  }
  Wake();
  return true;
}

StreamFrame StreamLink::Pop() {
  std::lock_guard lock(mutex_);
  if (queue_.empty()) return nullptr;
  StreamFrame frame = std::move(queue_.front());
  queue_.pop_front();
  counts_.queued_bytes -= frame->size();
  --counts_.queued_frames;
  return frame;
}

void StreamLink::CountFrame(size_t bytes, bool keepalive) {
  std::lock_guard lock(mutex_);
  ++counts_.frames;
  counts_.bytes += bytes;
  if (keepalive) ++counts_.keepalives;
}

StreamLinkCounts StreamLink::Counts() const {
  std::lock_guard lock(mutex_);
  return counts_;
}

}  // namespace kxbroker
