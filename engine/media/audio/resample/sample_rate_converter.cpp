/*
 * Converts by stepping a fixed-point position through a small history of input samples. PlanFor
 * derives step, kernel width and priming from the rates, Setup stores them, and BuildTable
 * prepares the filter when the rate goes down. Convert then alternates between making outputs
 * while the history covers them and topping the history up from the input. Pending predicts the
 * exact output count from the same state, so room is checked before any input is consumed.
 * ConvertBytes feeds Convert in blocks.
 */
#include "engine/media/audio/resample/sample_rate_converter.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cmath>
#include <cstring>

namespace morvelta {
namespace {

static_assert(std::endian::native == std::endian::little, "PCM bytes are read in host order");

constexpr int64_t kOne = int64_t{1} << SampleRateConverter::kPhaseFractionBits;
// Dropping 11 of the 19 fraction bits leaves the 8 that select one of the 256 filter phases.
constexpr int kTableShift = SampleRateConverter::kPhaseFractionBits - 8;
// Byte-form conversions go through these blocks, so they allocate nothing.
constexpr int64_t kByteChunkSamples = 256;
// The worst case is 4,000 to 192,000 Hz: 256 samples in give room for 12,289 out.
constexpr int64_t kByteChunkMaxOut =
    kByteChunkSamples * SampleRateConverter::kMaxRateHz / SampleRateConverter::kMinRateHz + 1;

int64_t StepFor(int32_t from_hz, int32_t to_hz) {
  // Adding half the divisor rounds to the nearest step; 48,000 to 16,000 Hz gives exactly 3 * 2^19
  // = 1572864.
  return ((int64_t{from_hz} << SampleRateConverter::kPhaseFractionBits) + to_hz / 2) / to_hz;
}

}  // namespace

SampleRateConverter::Plan SampleRateConverter::PlanFor(int32_t from_hz, int32_t to_hz) {
  Plan plan;
  plan.step = StepFor(from_hz, to_hz);
  if (to_hz < from_hz) {
    // This is twice the rate ratio rounded up, since the triangle reaches one output sample to
    // either side. 48,000 to 16,000 Hz gives 6 taps and a history of 3; 48,000 to 32,000 Hz, a
    // ratio of 1.5, gives 4 taps. The largest ratio, 48, gives 96, well inside the history buffer.
    plan.taps = static_cast<int32_t>(((plan.step + kOne - 1) >> 18) & ~int64_t{1});
    // Primed with half a kernel of silence.
    plan.history_count = plan.taps / 2;
    plan.width = plan.taps;
  } else if (from_hz < to_hz) {
    // One silent sample in front of the input, so the first output is 0.
    plan.history_count = 1;
    plan.width = 2;
  }
  return plan;
}

int64_t SampleRateConverter::MaxOutputSamples(int64_t in_samples, int32_t from_hz, int32_t to_hz) {
  if (!RateSupported(from_hz) || !RateSupported(to_hz)) return -1;
  if (in_samples < 0 || in_samples > kMaxCallSamples) return -1;
  if (from_hz == to_hz || in_samples == 0) return in_samples;
  // Between calls the next output is never covered by the history, so at most the outputs
  // whose position lies inside the new input remain.
  return ((in_samples << kPhaseFractionBits) - 1) / StepFor(from_hz, to_hz) + 1;
}

// Must agree with the loop in Convert, which asserts the count. For 48,000 to 16,000 Hz, freshly
// set up with 480 samples, positions below 3 + 480 - 6 + 1 = 478 qualify; at 3 samples a step that
// makes 160 outputs. A negative `last` means that even the next output lacks input.
int64_t SampleRateConverter::Pending(int64_t in_samples, int64_t phase, const Plan& plan) {
  if (plan.width == 0) return in_samples;
  // Output i is made once its last needed sample arrives:
  // ((phase + i * step) >> 19) + width <= held + in_samples.
  const int64_t last =
      ((plan.history_count + in_samples - plan.width + 1) << kPhaseFractionBits) - 1 - phase;
  return last < 0 ? 0 : last / plan.step + 1;
}

bool SampleRateConverter::Setup(int32_t from_hz, int32_t to_hz) {
  if (!RateSupported(from_hz) || !RateSupported(to_hz)) return false;
  // The rates are checked before any member changes, so a refused call keeps the running
  // conversion intact. BuildTable reads taps_ and step_ and therefore comes after them. An empty
  // table later tells Convert to interpolate.
  const Plan plan = PlanFor(from_hz, to_hz);
  history_.fill(0);
  history_count_ = plan.history_count;
  phase_ = 0;
  step_ = plan.step;
  taps_ = plan.taps;
  width_ = plan.width;
  from_hz_ = from_hz;
  to_hz_ = to_hz;
  table_.clear();
  if (to_hz < from_hz) BuildTable();
  ready_ = true;
  return true;
}

void SampleRateConverter::BuildTable() {
  const int32_t t = taps_;
  const int32_t centre = 128 * t;
  table_.assign(static_cast<size_t>(kFilterPhases) * t, 0);
  auto store = [&](int32_t position, int32_t value) {
    const int32_t phase = position % kFilterPhases;
    const int32_t tap = position / kFilterPhases;
    // Row `phase` holds its taps back to front, so that Filter can walk history and coefficients
    // forward together.
    table_[static_cast<size_t>(t * (phase + 1) - tap - 1)] = value;
  };
  const double s = static_cast<double>(step_);
  for (int32_t i = 0; i < centre; ++i) {
    // Distance, in output samples, of a kernel point i/256 input samples from the centre.
    const double x = 2048.0 * i / s;
    // The peak is 1 / ratio in Q14, because 8589934592 is 2^14 * 2^19. At a ratio of 3 the centre
    // gets 5461, and the weight falls linearly to 0 at one output sample's distance.
    const int32_t value =
        x < 1.0 ? static_cast<int32_t>(std::lround(8589934592.0 / s * (1.0 - x))) : 0;
    // Both halves are written from one value. Positions run from 1 to 256 * t - 1, so the index
    // stays inside the table, and position 0 keeps its zero.
    store(centre - i, value);
    store(centre + i, value);
  }
  // Each phase sums to one exactly, so a steady input stays steady.
  for (int32_t phase = 0; phase < kFilterPhases; ++phase) {
    int32_t* c = &table_[static_cast<size_t>(phase) * t];
    int32_t sum = 0;
    for (int32_t j = 0; j < t; ++j) sum += c[j];
    const int32_t correction = (kCoefficientOne - sum) / t;
    for (int32_t j = 0; j < t; ++j) c[j] += correction;
  }
}

int64_t SampleRateConverter::OutputSamples(int64_t in_samples, int32_t from_hz,
                                           int32_t to_hz) const {
  if (!RateSupported(from_hz) || !RateSupported(to_hz)) return -1;
  if (in_samples < 0 || in_samples > kMaxCallSamples) return -1;
  if (!ready_ || from_hz != from_hz_ || to_hz != to_hz_) {
    return Pending(in_samples, 0, PlanFor(from_hz, to_hz));
  }
  // The braces fill Plan in the order of its fields; reordering its three 32-bit members would mix
  // them up silently.
  return Pending(in_samples, phase_, Plan{step_, taps_, history_count_, width_});
}

int16_t SampleRateConverter::Filter(int64_t k) const {
  // The fraction's top 8 bits choose the row: a position of 1.5 samples is 786432, and shifted and
  // masked it gives phase 128.
  const int32_t q = static_cast<int32_t>((phase_ >> kTableShift) & (kFilterPhases - 1));
  const int16_t* h = history_.data() + k;
  const int32_t* c = table_.data() + static_cast<size_t>(q) * taps_;
  int64_t sum = 0;
  for (int32_t j = 0; j < taps_; ++j) sum += int64_t{h[j]} * c[j];
  // The products are Q14, so 2^29 corresponds to 32768. Clamping before the narrowing makes loud
  // input saturate instead of wrapping round.
  constexpr int64_t kLimit = int64_t{1} << 29;
  if (sum < -kLimit) return -32768;
  if (sum >= kLimit) return 32767;
  // Sums just below the upper limit round up to 32768.
  return static_cast<int16_t>(std::min<int64_t>((sum + 8192) >> 14, 32767));
}

int16_t SampleRateConverter::Interpolate(int64_t k) const {
  // Cuts the 19-bit fraction to a 16-bit weight. Halfway between samples of 100 and 200 the weight
  // is 32768 and the result 150. Being 64-bit, it also keeps the products from overflowing.
  const int64_t w = (phase_ >> 3) & 0xFFFF;
  return static_cast<int16_t>((history_[k + 1] * w + history_[k] * (65536 - w)) >> 16);
}

// Afterwards either the next output starts within the first history sample or the history is
// empty. Convert depends on this when it refills.
void SampleRateConverter::Compact() {
  const int64_t k = phase_ >> kPhaseFractionBits;
  const int64_t drop = std::min<int64_t>(k, history_count_);
  if (drop <= 0) return;
  std::memmove(history_.data(), history_.data() + drop,
               static_cast<size_t>(history_count_ - drop) * sizeof(int16_t));
  history_count_ -= static_cast<int32_t>(drop);
  phase_ -= drop << kPhaseFractionBits;
}

int64_t SampleRateConverter::Convert(std::span<const int16_t> in, std::span<int16_t> out,
                                     int32_t from_hz, int32_t to_hz) {
  if (!RateSupported(from_hz) || !RateSupported(to_hz)) return -1;
  // Set-up comes before the check for room, so a call refused for a short `out` may already have
  // dropped the old history.
  if (!ready_ || from_hz != from_hz_ || to_hz != to_hz_) Setup(from_hz, to_hz);
  const int64_t n = static_cast<int64_t>(in.size());
  if (width_ == 0) {
    if (out.size() < in.size()) return -1;
    if (!in.empty()) std::memcpy(out.data(), in.data(), in.size_bytes());
    return n;
  }
  const int64_t expected = OutputSamples(n, from_hz, to_hz);
  if (expected < 0 || expected > static_cast<int64_t>(out.size())) return -1;

  const bool filtering = !table_.empty();
  int64_t used = 0;
  int64_t made = 0;
  for (;;) {
    const int64_t k = phase_ >> kPhaseFractionBits;
    if (k + width_ <= history_count_) {
      out[static_cast<size_t>(made++)] = filtering ? Filter(k) : Interpolate(k);
      phase_ += step_;
      continue;
    }
    if (used == n) break;
    Compact();
    // The history is empty and the next output lies further on: skip what it never reads.
    const int64_t skip = std::min(phase_ >> kPhaseFractionBits, n - used);
    if (skip > 0) {
      used += skip;
      phase_ -= skip << kPhaseFractionBits;
      if (used == n) break;
    }
    // Fewer than width_ samples, so at most 95 of 512, remain at this point. `take` is therefore
    // at least 1 and the loop keeps advancing.
    const int64_t take = std::min<int64_t>(n - used, kHistorySamples - history_count_);
    std::memcpy(history_.data() + history_count_, in.data() + used,
                static_cast<size_t>(take) * sizeof(int16_t));
    history_count_ += static_cast<int32_t>(take);
    used += take;
  }
  Compact();
  assert(made == expected);
  return made;
}

int64_t SampleRateConverter::ConvertBytes(std::span<const uint8_t> in, std::span<uint8_t> out,
                                          int32_t from_hz, int32_t to_hz) {
  if (!RateSupported(from_hz) || !RateSupported(to_hz)) return -1;
  if (!ready_ || from_hz != from_hz_ || to_hz != to_hz_) Setup(from_hz, to_hz);
  if (from_hz == to_hz) {
    if (out.size() < in.size()) return -1;
    if (!in.empty()) std::memcpy(out.data(), in.data(), in.size());
    return static_cast<int64_t>(in.size());
  }
  const int64_t n = static_cast<int64_t>(in.size() / 2);
  // The whole output is measured before the first block, so a short buffer is refused before
  // anything is written or consumed.
  const int64_t expected = OutputSamples(n, from_hz, to_hz);
  if (expected < 0 || expected * 2 > static_cast<int64_t>(out.size())) return -1;
  // Split invariance makes block-wise conversion exact.
  std::array<int16_t, kByteChunkSamples> chunk_in;
  std::array<int16_t, kByteChunkMaxOut> chunk_out;
  int64_t written = 0;
  for (int64_t done = 0; done < n;) {
    const int64_t take = std::min(kByteChunkSamples, n - done);
    // Copying through local arrays lets the byte buffers have any alignment.
    std::memcpy(chunk_in.data(), in.data() + done * 2, static_cast<size_t>(take) * 2);
    const int64_t made =
        Convert(std::span<const int16_t>(chunk_in.data(), take), chunk_out, from_hz, to_hz);
    std::memcpy(out.data() + written, chunk_out.data(), static_cast<size_t>(made) * 2);
    written += made * 2;
    done += take;
  }
  return written;
}

}  // namespace morvelta
