#pragma once

// SampleRateConverter: changes the rate of 16-bit mono PCM in fixed point. Down-sampling runs a
// polyphase filter with a triangular kernel whose width follows the ratio; up-sampling
// interpolates linearly; equal rates copy. State carries over between calls, so a stream cut
// into blocks of any size converts exactly as one block.
//
// Positions are kept in Q19 input samples, and every product and position is 64-bit: a call of
// a few hundred milliseconds at 48 kHz would overflow 32-bit arithmetic.
//
// Thread safety: a plain value owned by one thread (the pushed-audio source's).

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace morvelta {

class SampleRateConverter {
 public:
  static constexpr int32_t kMinRateHz = 4000;
  static constexpr int32_t kMaxRateHz = 192000;
  static constexpr int32_t kHistorySamples = 512;
  static constexpr int kPhaseFractionBits = 19;
  static constexpr int kFilterPhases = 256;
  static constexpr int32_t kCoefficientOne = 1 << 14;
  // Longer calls are refused, so that Q19 positions stay far inside 64 bits.
  static constexpr int64_t kMaxCallSamples = int64_t{1} << 31;

  static bool RateSupported(int32_t rate_hz) {
    return rate_hz >= kMinRateHz && rate_hz <= kMaxRateHz;
  }

  // The most samples one call with `in_samples` can produce, whatever the state; -1 for an
  // unsupported rate. Output buffers of this size are always large enough.
  static int64_t MaxOutputSamples(int64_t in_samples, int32_t from_hz, int32_t to_hz);

  // Clears all state and prepares for the rate pair; false (nothing changed) for a rate
  // outside kMinRateHz..kMaxRateHz.
  bool Setup(int32_t from_hz, int32_t to_hz);

  // The samples Convert would write for `in_samples` now (after a set-up when the rates
  // differ from the current ones); -1 for an unsupported rate.
  int64_t OutputSamples(int64_t in_samples, int32_t from_hz, int32_t to_hz) const;

  // Converts `in` and returns the samples written to `out`. Sets up first when not ready or
  // when a rate differs from the current pair (the history is then lost). -1 for an
  // unsupported rate or when `out` is shorter than OutputSamples (nothing is consumed then).
  int64_t Convert(std::span<const int16_t> in, std::span<int16_t> out, int32_t from_hz,
                  int32_t to_hz);

  // The same on little-endian byte buffers of any alignment, returning bytes written. Equal
  // rates copy every byte; otherwise an odd trailing byte is ignored.
  int64_t ConvertBytes(std::span<const uint8_t> in, std::span<uint8_t> out, int32_t from_hz,
                       int32_t to_hz);

  bool ready() const { return ready_; }
  int32_t from_hz() const { return from_hz_; }
  int32_t to_hz() const { return to_hz_; }
  // Input samples per output sample, Q19.
  int64_t step() const { return step_; }
  // Filter taps per phase; 1 when up-sampling or copying.
  int32_t taps() const { return taps_; }
  int32_t history_count() const { return history_count_; }
  // Phase p, tap j (Q14), taps in reverse order; empty unless down-sampling.
  std::span<const int32_t> filter_table() const { return table_; }

 private:
  struct Plan {
    int64_t step = 0;
    int32_t taps = 1;
    int32_t history_count = 0;
    // Samples an output needs from its left position on: T when filtering, 2 when
    // interpolating.
    int32_t width = 0;
  };

  static Plan PlanFor(int32_t from_hz, int32_t to_hz);
  static int64_t Pending(int64_t in_samples, int64_t phase, const Plan& plan);
  void BuildTable();
  // Drops history samples that no later output reads; an output beyond the history keeps its
  // distance in the phase.
  void Compact();
  int16_t Filter(int64_t k) const;
  int16_t Interpolate(int64_t k) const;

  std::array<int16_t, kHistorySamples> history_{};
  int32_t history_count_ = 0;
  // Position of the next output, Q19 samples from history_[0].
  int64_t phase_ = 0;
  int64_t step_ = 0;
  int32_t taps_ = 1;
  int32_t width_ = 0;
  std::vector<int32_t> table_;
  int32_t from_hz_ = 0;
  int32_t to_hz_ = 0;
  bool ready_ = false;
};

}  // namespace morvelta
