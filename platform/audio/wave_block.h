#pragma once

// WaveBlock: one block handed to a wave device, the wave header of the multimedia interface.
// The owner keeps the memory and prepares the block; the layer queues it, fills or plays it
// and hands it back with the done bit set.
//
// Threads: the owner's thread writes the fields while the block is not queued. The layer's
// thread (or the virtual backend's pump) sets bytes_recorded, capture_ms and the flags of a
// queued block; the flags are atomics, so the owner may poll the done bit of a queued block
// from its own thread (acquire: once done is seen, the recorded bytes are visible).

#include <atomic>
#include <cstdint>

namespace kx {

struct WaveBlock {
  static constexpr uint32_t kDone = 1u << 0;
  static constexpr uint32_t kPrepared = 1u << 1;
  static constexpr uint32_t kInQueue = 1u << 4;

  WaveBlock() = default;
  WaveBlock(const WaveBlock&) = delete;
  WaveBlock& operator=(const WaveBlock&) = delete;

  bool Has(uint32_t flag) const { return (flags.load(std::memory_order_acquire) & flag) != 0; }
  void SetFlag(uint32_t flag) { flags.fetch_or(flag, std::memory_order_acq_rel); }
  void ClearFlag(uint32_t flag) { flags.fetch_and(~flag, std::memory_order_acq_rel); }

  uint8_t* data = nullptr;
  uint32_t buffer_length = 0;
  // Capture: bytes recorded into data when the block came back.
  std::atomic<uint32_t> bytes_recorded{0};
  void* user = nullptr;
  std::atomic<uint32_t> flags{0};
  // Capture: the monotonic millisecond clock of the block's last recorded sample.
  std::atomic<uint32_t> capture_ms{0};
  // The layer's queue link while the block is queued; not the owner's.
  WaveBlock* next = nullptr;
};

}  // namespace kx
