/*
 * Hands out buffers by index and recycles the last released first. An index is either held, on the
 * free list with its memory, or on the unallocated list without any. Acquire tries the free list,
 * then gives memory to a trimmed index, and only then adds a new one.
 */
#include "engine/media/receivers/playout/playout_frame_pool.h"

#include <algorithm>

#include "engine/media/receivers/playout/playout_constants.h"

namespace morvelta {

PlayoutFramePool::PlayoutFramePool(size_t frame_bytes)
    : frame_bytes_(std::max<size_t>(frame_bytes, 1)) {
  // A 921,600-byte frame gives 145 buffers; a size of 0 counts as 1 byte and gives 200.
  capacity_ = std::clamp<size_t>(kPlayoutMaxBytes / frame_bytes_, 2, kPlayoutMaxFrames);
  buffers_.reserve(capacity_);
  free_.reserve(capacity_);
  unallocated_.reserve(capacity_);
}

int PlayoutFramePool::Acquire() {
  if (!free_.empty()) {
    const int buffer = free_.back();
    free_.pop_back();
    return buffer;
  }
  // Every byte is written by the decoder before the frame is used.
  if (!unallocated_.empty()) {
    const int buffer = unallocated_.back();
    unallocated_.pop_back();
    buffers_[static_cast<size_t>(buffer)] = std::make_unique_for_overwrite<uint8_t[]>(frame_bytes_);
    return buffer;
  }
  if (buffers_.size() >= capacity_) return kNone;
  buffers_.push_back(std::make_unique_for_overwrite<uint8_t[]>(frame_bytes_));
  return static_cast<int>(buffers_.size() - 1);
}

void PlayoutFramePool::Release(int buffer) {
  if (buffer < 0 || static_cast<size_t>(buffer) >= buffers_.size() ||
      buffers_[static_cast<size_t>(buffer)] == nullptr) {
    return;
  }
  // Callers release a held buffer once: a second push would let two frames get the same index.
  free_.push_back(buffer);
}

void PlayoutFramePool::Trim(size_t keep) {
  while (allocated() > keep && !free_.empty()) {
    const int buffer = free_.back();
    free_.pop_back();
    buffers_[static_cast<size_t>(buffer)].reset();
    unallocated_.push_back(buffer);
  }
}

}  // namespace morvelta
