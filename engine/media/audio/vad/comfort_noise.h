#pragma once

// ComfortNoise: what the audio player plays when its queue runs dry. Before it has heard the
// peer's background it plays table noise at the set amplitude; afterwards it replays a buffer
// of learned noise (3 s as a rule) that silent blocks are blended into.
//
// Thread safety: a plain value owned by the player's thread. The random source must outlive it.

#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

#include "platform/sys/random.h"

namespace morvelta {

class ComfortNoise {
 public:
  static constexpr int32_t kTableLength = 10000;
  static constexpr int32_t kMinBufferMs = 500;
  static constexpr int32_t kMaxBufferMs = 10000;
  static constexpr int32_t kStartAmplitude = 127;
  static constexpr int32_t kMaxAmplitude = 65535;
  // Replays start at a random sample among the buffer's first kReplayStartSpan.
  static constexpr int32_t kReplayStartSpan = 2000;

  explicit ComfortNoise(kx::Random& random) : random_(random) {}

  // Draws the noise table and makes a silent learned buffer of `buffer_ms` (kMinBufferMs at
  // least) at the rate. False for rates outside 4000..96000 Hz or a buffer too short to hold
  // two replay spans.
  bool Create(int32_t rate_hz, int32_t buffer_ms);

  // Writes out.size() samples of comfort noise; the first and last sample of each replayed
  // piece are halved so that pieces join without a click.
  void Generate(std::span<int16_t> out);
  // Blends a silent block into the learned buffer at the write index.
  void Learn(std::span<const int16_t> block);

  int32_t amplitude() const { return amplitude_; }
  // Kept within 0..kMaxAmplitude, so table noise always fits 16 bits.
  void set_amplitude(int32_t amplitude) { amplitude_ = std::clamp(amplitude, 0, kMaxAmplitude); }
  bool learned() const { return learned_; }
  int32_t smoothed_level() const { return smoothed_level_; }
  std::span<const int16_t> learned_buffer() const { return buffer_; }
  std::span<const int16_t> table() const { return table_; }

 private:
  void GenerateFromTable(std::span<int16_t> out);
  // One piece of at most L - kReplayStartSpan samples from the learned buffer.
  void Replay(std::span<int16_t> out);

  kx::Random& random_;
  int32_t amplitude_ = kStartAmplitude;
  std::vector<int16_t> buffer_;
  int32_t write_index_ = 0;
  std::vector<int16_t> table_;
  int32_t read_cursor_ = 0;
  int32_t smoothed_level_ = 0;
  bool learned_ = false;
};

}  // namespace morvelta
