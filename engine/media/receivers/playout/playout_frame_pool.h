#pragma once

// PlayoutFramePool: the decoded-frame buffers of one playout queue. A buffer is allocated the
// first time one is needed and goes back to a free list when its frame was shown, skipped or
// dropped, so a warm queue allocates nothing. At most Capacity() buffers ever exist: 200
// frames, and no more than 128 MiB together. Trim gives back free buffers beyond what the
// queue needs, after a burst.
//
// Thread safety: none of its own; the queue calls Acquire on its receive thread and Release
// under its lock from either thread (the lists are reserved up front and never reallocate, so
// Frame of a held buffer stays valid without the lock).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace morvelta {

class PlayoutFramePool {
 public:
  static constexpr int kNone = -1;

  explicit PlayoutFramePool(size_t frame_bytes);
  PlayoutFramePool(const PlayoutFramePool&) = delete;
  PlayoutFramePool& operator=(const PlayoutFramePool&) = delete;

  // Buffers that may exist at once: min(200, 128 MiB / frame size), and never below 2 so that
  // one frame can be shown while the next is decoded.
  size_t Capacity() const { return capacity_; }
  size_t frame_bytes() const { return frame_bytes_; }

  // A free buffer, allocating one while fewer than Capacity() exist; kNone when every buffer
  // is held.
  int Acquire();
  void Release(int buffer);
  // Frees free buffers until at most `keep` are allocated; held ones stay.
  void Trim(size_t keep);
  std::span<uint8_t> Frame(int buffer) { return {buffers_[buffer].get(), frame_bytes_}; }

  size_t allocated() const { return buffers_.size() - unallocated_.size(); }
  size_t held() const { return allocated() - free_.size(); }

 private:
  size_t frame_bytes_;
  size_t capacity_;
  // A trimmed buffer keeps its index (held indexes must not move) with no memory behind it.
  std::vector<std::unique_ptr<uint8_t[]>> buffers_;
  std::vector<int> free_;
  std::vector<int> unallocated_;
};

}  // namespace morvelta
