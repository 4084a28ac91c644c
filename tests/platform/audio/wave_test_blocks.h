#pragma once

// Blocks with their own memory for the audio layer tests, and PCM helpers.

#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

#include "platform/audio/wave_block.h"

namespace kx::testing {

class TestBlocks {
 public:
  TestBlocks(int count, uint32_t bytes) : memory_(static_cast<size_t>(count) * bytes) {
    for (int i = 0; i < count; ++i) {
      auto block = std::make_unique<WaveBlock>();
      block->data = memory_.data() + static_cast<size_t>(i) * bytes;
      block->buffer_length = bytes;
      blocks_.push_back(std::move(block));
    }
  }

  WaveBlock& operator[](int i) { return *blocks_[static_cast<size_t>(i)]; }
  int size() const { return static_cast<int>(blocks_.size()); }

  // Block i filled with 16-bit samples of `value`.
  void Fill(int i, int16_t value) {
    WaveBlock& b = (*this)[i];
    for (uint32_t k = 0; k + 1 < b.buffer_length; k += 2) std::memcpy(b.data + k, &value, 2);
  }

 private:
  std::vector<uint8_t> memory_;
  std::vector<std::unique_ptr<WaveBlock>> blocks_;
};

inline std::vector<int16_t> Samples(std::span<const uint8_t> bytes) {
  std::vector<int16_t> samples(bytes.size() / 2);
  std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
  return samples;
}

}  // namespace kx::testing
