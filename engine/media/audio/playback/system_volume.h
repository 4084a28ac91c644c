#pragma once

// SystemVolume: the process-wide system-volume state of the playback side: the volume (the
// 16-bit value in both halves, 0 until first set) and the index of the output device it was
// opened for (kNoPlaybackIndex when none). The volume acts as the audio layer's software gain
// once it has been set.
//
// Threads: atomics; any thread.

#include <atomic>
#include <cstdint>

#include "engine/media/audio/playback/playback_constants.h"

namespace morvelta {

class SystemVolume {
 public:
  static SystemVolume& Instance();

  // Keeps the integer's low 16 bits, in both halves.
  void Set(uint32_t value) {
    const uint32_t low = value & 0xFFFF;
    value_.store(low | low << 16, std::memory_order_relaxed);
    set_.store(true, std::memory_order_relaxed);
  }
  uint32_t value() const { return value_.load(std::memory_order_relaxed); }
  bool is_set() const { return set_.load(std::memory_order_relaxed); }

  int playback_index() const { return playback_index_.load(std::memory_order_relaxed); }
  void set_playback_index(int index) { playback_index_.store(index, std::memory_order_relaxed); }

 private:
  std::atomic<uint32_t> value_{0};
  std::atomic<bool> set_{false};
  std::atomic<int> playback_index_{playback::kNoPlaybackIndex};
};

}  // namespace morvelta
