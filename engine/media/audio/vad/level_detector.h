#pragma once

// LevelDetector: decides for each played block whether it carries voice, tracks the noise floor
// in dB relative to 16-bit full scale, and feeds silent blocks to the comfort-noise generator
// it owns. A block is judged in chunks of 40 samples on the energy of the pre-emphasised
// signal: voice when the chunk's peak energy is 8 dB above the noise floor, and for 240 ms of
// hangover after that.
//
// Thread safety: a plain value owned by the audio player's thread. The random source must
// outlive it.

#include <cstdint>
#include <span>
#include <vector>

#include "engine/media/audio/vad/comfort_noise.h"
#include "platform/sys/random.h"

namespace morvelta {

class LevelDetector {
 public:
  enum Mode : uint32_t {
    kModeOff = 0,    // every block counts as voice
    kModeLearn = 2,  // silent blocks also teach the comfort noise
  };
  enum VoiceState : int32_t { kSilence = 0, kVoice = 1, kUndecided = 2 };

  static constexpr int32_t kMinRateHz = 4000;
  static constexpr int32_t kMaxRateHz = 96000;
  static constexpr int32_t kChunkSamples = 40;
  static constexpr int32_t kHangoverMs = 240;
  static constexpr int32_t kFloorHoldMs = 1200;
  static constexpr int32_t kComfortNoiseMs = 3000;
  static constexpr float kThresholdDb = 8.0f;
  static constexpr float kFloorStepDb = 1.5f;
  static constexpr float kStartFloorDb = -48.0f;
  static constexpr int64_t kStartEnergy = 10000;
  // 10 log10(2^31): energies in dB relative to 16-bit full scale.
  static constexpr double kFullScaleDb = 93.32;

  explicit LevelDetector(kx::Random& random) : noise_(random) {}

  // Sets every field to its start value. False for a rate outside kMinRateHz..kMaxRateHz or
  // bits other than 8 and 16.
  bool Create(int32_t rate_hz, int32_t bits_per_sample);

  // Judges a block of PCM (16-bit little-endian, or 8-bit unsigned) and returns true for voice.
  // Returns true without looking in mode kModeOff or before a successful Create. A trailing
  // odd byte of 16-bit PCM is ignored.
  bool Decide(std::span<const uint8_t> block);
  // Makes room for blocks of up to `samples` samples, so that Decide allocates nothing for
  // them (the audio player decides on its playout thread).
  void Reserve(size_t samples) {
    if (samples_.size() < samples) samples_.resize(samples);
  }

  uint32_t mode() const { return mode_; }
  // Any mode other than kModeOff and kModeLearn detects without learning.
  void set_mode(uint32_t mode) { mode_ = mode; }

  ComfortNoise& comfort_noise() { return noise_; }
  const ComfortNoise& comfort_noise() const { return noise_; }

  int32_t voice_state() const { return voice_state_; }
  int32_t transitions() const { return transitions_; }
  int64_t energy() const { return energy_; }
  float noise_floor_db() const { return floor_db_; }
  int32_t low_level() const { return low_level_; }
  int32_t high_level() const { return high_level_; }
  int32_t hangover() const { return hangover_; }

 private:
  bool JudgeChunk(std::span<const int16_t> chunk);

  ComfortNoise noise_;
  bool created_ = false;
  uint32_t mode_ = kModeLearn;
  int32_t hangover_ = 0;
  int32_t voice_state_ = kUndecided;
  // Signed 64-bit: the smoothed energy of full-scale noise passes 2^32, and the rising
  // test needs the sign of the change.
  int64_t energy_ = kStartEnergy;
  int32_t floor_hold_ = 0;
  float floor_db_ = kStartFloorDb;
  bool rising_ = true;
  int32_t transitions_ = 0;
  int32_t bits_ = 16;
  int32_t floor_hold_period_ = 0;
  int32_t hangover_period_ = 0;
  int32_t low_level_ = 65536;
  int32_t high_level_ = 0;
  int32_t previous_sample_ = 0;
  // The block widened to 16-bit samples; grows to the largest block seen.
  std::vector<int16_t> samples_;
};

}  // namespace morvelta
