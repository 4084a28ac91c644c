#pragma once

// WaveBlockQueue: the blocks a wave stream holds, in the order they were handed over, linked
// through WaveBlock::next. It owns no block; whoever empties it hands each block back.
//
// Threads: none of its own; the stream that holds it guards it with its lock.

#include "platform/audio/wave_block.h"

namespace kx {

class WaveBlockQueue {
 public:
  WaveBlock* front() const { return head_; }
  bool empty() const { return head_ == nullptr; }

  void Push(WaveBlock& block) {
    block.next = nullptr;
    if (tail_ != nullptr) {
      tail_->next = &block;
    } else {
      head_ = &block;
    }
    tail_ = &block;
  }

  // The front block, taken out (its link cleared); null when the queue is empty.
  WaveBlock* Pop() {
    WaveBlock* block = head_;
    if (block == nullptr) return nullptr;
    head_ = block->next;
    if (head_ == nullptr) tail_ = nullptr;
    block->next = nullptr;
    return block;
  }

  // Takes every block out in order and gives each to `done`.
  template <class Done>
  void DrainTo(Done&& done) {
    while (WaveBlock* block = Pop()) done(*block);
  }

 private:
  WaveBlock* head_ = nullptr;
  WaveBlock* tail_ = nullptr;
};

}  // namespace kx
