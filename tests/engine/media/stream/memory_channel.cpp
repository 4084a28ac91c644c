/*
 * One mutex guards the script, the call count and both frame queues, and Send wakes the bounded
 * waits after each call. Frames kept by Send and frames handed out by Receive live apart: only
 * Feed fills the incoming queue. The readable event is set exactly while that queue holds a frame.
 */
#include "tests/engine/media/stream/memory_channel.h"

#include <algorithm>
#include <cstring>

namespace morvelta::testing {

MemoryChannel::~MemoryChannel() {
  // The flag belongs to the test and must outlive the channel.
  if (deleted_ != nullptr) deleted_->store(true);
}

int MemoryChannel::Send(const void* payload, int length, uint8_t track, uint32_t* budget_ms) {
  std::lock_guard<std::mutex> lock(mutex_);
  ++send_calls_;
  // A scripted answer takes the place of one send: after {-2, -2} the third call is the first one
  // kept, and the count is 3.
  if (!scripted_.empty()) {
    const int answer = scripted_.front();
    scripted_.pop_front();
    if (answer == -2 && budget_ms != nullptr) *budget_ms = 0;
    changed_.notify_all();
    return answer;
  }
  ChannelFrame frame;
  frame.track = track;
  if (length > 0) {
    const auto* bytes = static_cast<const uint8_t*>(payload);
    frame.bytes.assign(bytes, bytes + length);
  }
  sent_.push_back(std::move(frame));
  changed_.notify_all();
  return length;
}

int MemoryChannel::Receive(void* buffer, int size, uint8_t* track, uint32_t* /*budget_ms*/) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (incoming_.empty()) return -2;
  ChannelFrame frame = std::move(incoming_.front());
  incoming_.pop_front();
  // The event is manual-reset, so it is cleared only with the last frame; clearing it sooner would
  // hide the frames still queued.
  if (incoming_.empty()) readable_.Reset();
  *track = frame.track;
  // A frame longer than the buffer is cut, yet its full length is returned; the rest is lost
  // because the frame has left the queue.
  const size_t copied = std::min(frame.bytes.size(), static_cast<size_t>(std::max(size, 0)));
  if (copied != 0) std::memcpy(buffer, frame.bytes.data(), copied);
  return static_cast<int>(frame.bytes.size());
}

kx::WaitHandle MemoryChannel::GetWaitHandle() const { return kx::WaitHandle::Of(readable_); }

void MemoryChannel::Reset() {
  resets_.fetch_add(1);
  std::lock_guard<std::mutex> lock(mutex_);
  changed_.notify_all();
}

void MemoryChannel::ScriptSends(std::vector<int> answers) {
  std::lock_guard<std::mutex> lock(mutex_);
  scripted_.insert(scripted_.end(), answers.begin(), answers.end());
}

void MemoryChannel::Feed(uint8_t track, std::vector<uint8_t> bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  incoming_.push_back(ChannelFrame{track, std::move(bytes)});
  readable_.Set();
}

std::vector<ChannelFrame> MemoryChannel::sent() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return sent_;
}

int MemoryChannel::send_calls() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return send_calls_;
}

bool MemoryChannel::WaitForSent(const std::function<bool(const std::vector<ChannelFrame>&)>& done,
                                std::chrono::milliseconds limit) const {
  std::unique_lock<std::mutex> lock(mutex_);
  // The predicate runs with the mutex held, so it must not call sent() or send_calls(), which lock
  // it again.
  return changed_.wait_for(lock, limit, [&] { return done(sent_); });
}

}  // namespace morvelta::testing

namespace morvelta::testing {

bool MemoryChannel::WaitForSendCalls(int calls, std::chrono::milliseconds limit) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, limit, [&] { return send_calls_ >= calls; });
}

}  // namespace morvelta::testing
