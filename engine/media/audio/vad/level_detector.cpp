/*
 * Classifies PCM blocks as voice or silence by comparing a smoothed energy with an adaptive noise
 * floor. Decide converts a block to 16-bit samples and passes it in chunks to JudgeChunk, whose
 * energy, floor, hangover and previous sample carry over between chunks and blocks, so blocks must
 * arrive in stream order. The result steers the comfort noise: silent blocks may teach it, and the
 * tracked levels set its amplitude.
 */
#include "engine/media/audio/vad/level_detector.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace morvelta {
namespace {

float EnergyDb(int64_t energy) {
  // The energy cannot fall to 0 from its start value, but a log of 0 must never happen.
  const double e = energy < 1 ? 1.0 : static_cast<double>(energy);
  return static_cast<float>(10.0 * std::log10(e) - LevelDetector::kFullScaleDb);
}

}  // namespace

bool LevelDetector::Create(int32_t rate_hz, int32_t bits_per_sample) {
  // Cleared first so that a failed Create leaves Decide answering true for every block.
  created_ = false;
  if (rate_hz < kMinRateHz || rate_hz > kMaxRateHz) return false;
  if (bits_per_sample != 8 && bits_per_sample != 16) return false;
  const int32_t per_ms = rate_hz / 1000;
  if (!noise_.Create(rate_hz, kComfortNoiseMs)) return false;
  mode_ = kModeLearn;
  hangover_period_ = kHangoverMs * per_ms;
  floor_hold_period_ = kFloorHoldMs * per_ms;
  // Starting with a full hangover makes quiet chunks count as voice for the first 240 ms; at 8000
  // Hz that is 1920 samples, or 48 chunks.
  hangover_ = hangover_period_;
  voice_state_ = kUndecided;
  energy_ = kStartEnergy;
  floor_hold_ = floor_hold_period_;
  floor_db_ = kStartFloorDb;
  rising_ = true;
  transitions_ = 0;
  bits_ = bits_per_sample;
  low_level_ = 65536;
  high_level_ = 0;
  previous_sample_ = 0;
  created_ = true;
  return true;
}

bool LevelDetector::JudgeChunk(std::span<const int16_t> chunk) {
  const int32_t n = static_cast<int32_t>(chunk.size());
  int64_t lowest = energy_;
  int64_t highest = energy_;
  int64_t level_sum = 0;
  for (int16_t x : chunk) {
    // The difference from the previous sample removes any constant offset and favours high
    // frequencies.
    const int64_t d = x - previous_sample_;
    previous_sample_ = x;
    const int64_t e = d * d;
    // Rises fast, falls slowly.
    const int64_t change = rising_ ? (e >> 5) - energy_ / 64 : (e >> 9) - energy_ / 1024;
    // From energy 10000 a zero difference takes off 156 while rising, but the next one only 9
    // while falling.
    energy_ += change;
    rising_ = change > 0;
    lowest = std::min(lowest, energy_);
    highest = std::max(highest, energy_);
    level_sum += e >> 9;
  }
  // Undoes the >> 9 scaling, giving roughly the RMS difference: a steady step of 64 adds 8 per
  // sample, and sqrt(8 * 512) = 64.
  const int32_t level = static_cast<int32_t>(std::sqrt(static_cast<double>(level_sum / n * 512)));
  // The low level only moves down and the high level only up, each halfway to the new value, until
  // the next Create.
  if (level < low_level_) low_level_ = (level + low_level_) / 2;
  if (level > high_level_) high_level_ = (level + high_level_) / 2;

  const float lo = EnergyDb(lowest);
  const float hi = EnergyDb(highest);
  if (lo <= floor_db_) {
    floor_db_ = lo;
    floor_hold_ = floor_hold_period_;
  } else if (floor_hold_ < n) {
    // Carrying the remainder over keeps the floor's upward steps 1200 ms apart on average,
    // whatever the chunk length.
    floor_hold_ += floor_hold_period_ - n;
    floor_db_ += kFloorStepDb;
  } else {
    floor_hold_ -= n;
  }

  if (floor_db_ + kThresholdDb < hi) {
    hangover_ = hangover_period_;
    // Leaving kUndecided is not counted as a transition.
    if (voice_state_ == kSilence) ++transitions_;
    voice_state_ = kVoice;
    return true;
  }
  if (hangover_ < n) {
    hangover_ = 0;
    if (voice_state_ == kVoice) ++transitions_;
    voice_state_ = kSilence;
    return false;
  }
  hangover_ -= n;
  return true;
}

bool LevelDetector::Decide(std::span<const uint8_t> block) {
  if (!created_ || mode_ == kModeOff) return true;
  const size_t count = bits_ == 8 ? block.size() : block.size() / 2;
  if (samples_.size() < count) samples_.resize(count);
  if (bits_ == 8) {
    // Maps unsigned 0, 128 and 255 to -32768, 0 and 32512.
    for (size_t i = 0; i < count; ++i) samples_[i] = static_cast<int16_t>((block[i] - 128) * 256);
  } else {
    for (size_t i = 0; i < count; ++i) {
      samples_[i] = static_cast<int16_t>(block[2 * i] | block[2 * i + 1] << 8);
    }
  }
  const std::span<const int16_t> pcm(samples_.data(), count);
  bool voice = false;
  for (size_t at = 0; at < count; at += kChunkSamples) {
    // The |= evaluates its right side even after voice is found, so each chunk updates the
    // detector's state.
    voice |= JudgeChunk(pcm.subspan(at, std::min<size_t>(kChunkSamples, count - at)));
  }
  if (mode_ == kModeLearn && !voice) noise_.Learn(pcm);
  noise_.set_amplitude((high_level_ / 16 + low_level_ + 128) / 2);
  return voice;
}

}  // namespace morvelta
