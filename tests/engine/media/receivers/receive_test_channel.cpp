/*
 * Feed and End fill a queue that Receive drains. One mutex covers the queue, the end mark and
 * changes to the manual-reset event, so the event is set exactly while Receive has a frame or the
 * final -1 to give.
 */
#include "tests/engine/media/receivers/receive_test_channel.h"

#include <algorithm>
#include <cstring>

namespace morvelta::testing {

ReceiveTestChannel::~ReceiveTestChannel() {
  if (deleted_ != nullptr) deleted_->store(true);
}

int ReceiveTestChannel::Send(const void*, int, uint8_t, uint32_t*) { return -1; }

int ReceiveTestChannel::Receive(void* buffer, int size, uint8_t* track, uint32_t*) {
  std::lock_guard lock(mutex_);
  if (incoming_.empty()) return ended_ ? -1 : -2;
  Frame frame = std::move(incoming_.front());
  incoming_.pop_front();
  // After End the event stays set, so a waiting reader still wakes to collect the -1.
  if (incoming_.empty() && !ended_) readable_.Reset();
  *track = frame.track;
  const size_t copied = std::min(frame.bytes.size(), static_cast<size_t>(std::max(size, 0)));
  if (copied != 0) std::memcpy(buffer, frame.bytes.data(), copied);
  // Returns the full length even if less was copied: 100 bytes read into 60 copies 60 and answers
  // 100.
  return static_cast<int>(frame.bytes.size());
}

kx::WaitHandle ReceiveTestChannel::GetWaitHandle() const { return kx::WaitHandle::Of(readable_); }

void ReceiveTestChannel::Reset() { resets_.fetch_add(1); }

void ReceiveTestChannel::Feed(uint8_t track, std::vector<uint8_t> bytes) {
  std::lock_guard lock(mutex_);
  incoming_.push_back(Frame{track, std::move(bytes)});
  readable_.Set();
}

void ReceiveTestChannel::End() {
  std::lock_guard lock(mutex_);
  ended_ = true;
  readable_.Set();
}

}  // namespace morvelta::testing
