/*
 * Removes far-end echo from blocks of near-end sound by scaling overlapping DCT frames and filling
 * in random noise. Init comes first because it sizes the buffers; LearnNoise and CalibrateEcho
 * then refine the start values for room noise and echo coupling. Suppress gives each
 * time-frequency cell its own gain, while SuppressWhole applies one gain per block, taken from far
 * activity. Both run Analyse, UpdateFloors, DrawTable and Synthesise in that order. Windows,
 * floors and scratch buffers are shared members, so blocks must arrive in sequence and calls on
 * one object must not overlap.
 */
#include "engine/media/audio/echo/echo_cancel.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>

#include "engine/media/audio/echo/echo_rules.h"
#include "engine/media/audio/echo/echo_spectrum.h"
#include "engine/media/audio/echo/scoped_flush_denormals.h"

namespace morvelta {

using namespace echo;

namespace {

constexpr int kHalf = kHalfBins;
// The widest span whose samples fit int16_t: 65536 gives -32768 to 32767.
constexpr int kMaxNoiseSpan = 65536;

double Mean(const std::array<double, EchoCancel::kBins>& v) {
  double s = 0.0;
  for (double x : v) s += x;
  return s / static_cast<double>(v.size());
}

// The quietest of frames 5 .. last by frame mean, the earliest on ties.
int QuietestFrame(const std::vector<double>& means, int last) {
  // Frame 5 is the answer even when last is smaller, so means needs at least six entries. Init's
  // smallest near grid has eight.
  int best = 5;
  for (int j = 6; j <= last; ++j) {
    if (means[j] < means[best]) best = j;
  }
  return best;
}

// Frames 0 and 1 and the last two see mostly the zero padding; they take their neighbours'.
void CopyEdgeFrames(float* spec, int frames) {
  auto row = [&](int j) { return spec + static_cast<size_t>(j) * kFrameSamples; };
  constexpr size_t kRowBytes = sizeof(float) * kFrameSamples;
  // Sources and destinations stay apart from six frames up. With 24 frames, rows 22 and 23 take
  // rows 20 and 21.
  std::memcpy(row(0), row(2), kRowBytes);
  std::memcpy(row(1), row(3), kRowBytes);
  std::memcpy(row(frames - 2), row(frames - 4), kRowBytes);
  std::memcpy(row(frames - 1), row(frames - 3), kRowBytes);
}

int16_t RoundAndSaturate(float v) {
  const float r = std::round(v);
  // The limits are tested while the value is still a float, because converting an out-of-range
  // float to int16_t is undefined.
  if (r >= 32767.0f) return 32767;
  if (r <= -32768.0f) return -32768;
  return static_cast<int16_t>(r);
}

}  // namespace

EchoCancel::EchoCancel(kx::Random& random) : random_(random) {}

bool EchoCancel::Init(bool search_offset, int block_samples) {
  // Releasing first means a refused block size leaves the object empty, not holding its previous
  // setup.
  Release();
  if (!Supports(block_samples)) return false;
  const int n = block_samples;
  // Rounds up to a whole number of frames strictly above n, even when n is already a multiple. A
  // block of 4 frames gives m = 5 frames, hence 8 * 5 + 4 = 44 far frames and 4 * 5 + 4 = 24 near
  // frames.
  const int m = (n / kFrameSamples + 1) * kFrameSamples;
  const int far_frames = 8 * m / kFrameSamples + 4;
  const int near_frames = 4 * m / kFrameSamples + 4;

  far_window_ = MakeAlignedFloats(2 * m + 512);
  near_window_ = MakeAlignedFloats(m + 512);
  far_spec_ = MakeAlignedFloats(static_cast<size_t>(far_frames) * kFrameSamples);
  near_spec_ = MakeAlignedFloats(static_cast<size_t>(near_frames) * kFrameSamples);
  estimate_ = MakeAlignedFloats(static_cast<size_t>(far_frames) * kFrameSamples);
  near_mag_ = MakeAlignedFloats(static_cast<size_t>(near_frames) * kFrameSamples);
  estimate_half_ = MakeAlignedFloats(static_cast<size_t>(far_frames / 2) * kHalf);
  near_half_ = MakeAlignedFloats(static_cast<size_t>(near_frames / 2) * kHalf);
  reduce_scratch_ = MakeAlignedFloats(static_cast<size_t>(far_frames) * kHalf);
  gain_ = MakeAlignedFloats(static_cast<size_t>(near_frames / 2) * kHalf);
  accumulator_ = MakeAlignedFloats(m + 512);
  frame_ = MakeAlignedFloats(kFrameSamples);
  coefficients_ = MakeAlignedFloats(kFrameSamples);
  for (const AlignedFloats* p : {&far_window_, &near_window_, &far_spec_, &near_spec_, &estimate_,
                                 &near_mag_, &estimate_half_, &near_half_, &reduce_scratch_, &gain_,
                                 &accumulator_, &frame_, &coefficients_}) {
    if (!*p) {
      Release();
      return false;
    }
  }
  far_frame_mean_.assign(far_frames, 0.0);
  near_frame_mean_.assign(near_frames, 0.0);
  noise_.assign(n, 0);

  // The sizes are stored only once every buffer exists, so a failed allocation leaves them at
  // zero.
  n_ = n;
  m_ = m;
  far_frames_ = far_frames;
  near_frames_ = near_frames;
  search_offset_ = search_offset;
  // Init puts the length back to 1, so set_activity_history_length has to be called after it.
  history_length_ = 1;
  coupling_.fill(kStartCoupling);
  far_floor_.fill(kStartFloor);
  near_floor_.fill(kStartFloor);
  near_noise_.fill(kStartFloor);
  history_.fill(0.0);
  // Until a calibration measures it, the echo level follows the start coupling, so that an
  // uncalibrated canceller still suppresses.
  lambda_ = EchoLevelFactor(Mean(coupling_));
  level_ = 0.0;
  previous_activity_ = 0.0;
  mean_near_ = 0.0;
  // Counting from zero again makes UpdateFloors use its settling rates for the first kSettleBlocks
  // blocks.
  blocks_ = 0;
  offset_ = 0;
  return true;
}

void EchoCancel::Release() {
  // The learned arrays, such as the coupling and the floors, keep their contents here; Init
  // refills them.
  n_ = m_ = far_frames_ = near_frames_ = 0;
  for (AlignedFloats* p : {&far_window_, &near_window_, &far_spec_, &near_spec_, &estimate_,
                           &near_mag_, &estimate_half_, &near_half_, &reduce_scratch_, &gain_,
                           &accumulator_, &frame_, &coefficients_}) {
    p->reset();
  }
  far_frame_mean_.clear();
  near_frame_mean_.clear();
  noise_.clear();
}

void EchoCancel::set_activity_history_length(int h) {
  // SuppressWhole divides by this length, so it must not be 0. The upper bound keeps its loop
  // inside history_, starting at slot 1 at the lowest.
  history_length_ = std::clamp(h, 1, kActivityHistory);
}

// The view points into estimate_: the next Suppress overwrites it, and Init or Release leaves it
// dangling. SuppressWhole does not refresh it. Rows are kFrameSamples apart, and Suppress writes
// the first kBins of each.
std::span<const float> EchoCancel::echo_estimate() const {
  if (!initialized()) return {};
  return {estimate_.get(), static_cast<size_t>(far_frames_) * kFrameSamples};
}

void EchoCancel::LearnNoise(std::span<const int16_t> near) {
  if (!initialized() || near.size() != static_cast<size_t>(n_)) return;
  ScopedFlushDenormals flush;
  double s[kBins];
  // frame_ and coefficients_ are only scratch here. On failure nothing learned has changed yet.
  if (!BlockSpectrum(near.data(), n_, s, frame_.get(), coefficients_.get())) return;
  LinearSmooth(s, 1);
  for (int k = 0; k < kBins; ++k) {
    // A new block weighs one eighth: a bin at 8 that now measures 16 moves to 9. The floor is then
    // set to the same value, which discards what UpdateFloors had tracked.
    near_noise_[k] = (7.0 * near_noise_[k] + s[k]) / 8.0;
    near_floor_[k] = near_noise_[k];
  }
}

// Estimates the coupling per bin as the near spectrum, less the near floor, over the spectrum of
// noise drawn in this call. The floor is subtracted, so LearnNoise belongs before it.
void EchoCancel::CalibrateEcho(std::span<const int16_t> near, int noise_span) {
  if (!initialized() || near.size() != static_cast<size_t>(n_)) return;
  if (noise_span < 2 || noise_span > kMaxNoiseSpan) return;
  ScopedFlushDenormals flush;
  const auto span = static_cast<uint32_t>(noise_span);
  for (int16_t& v : noise_) {
    // The remainder becomes signed before half the span is taken off, so low draws go negative
    // instead of wrapping. A span of 1000 gives -500 to 499.
    v = static_cast<int16_t>(static_cast<int32_t>(random_.Next() % span) - noise_span / 2);
  }
  double a[kBins];
  double b[kBins];
  if (!BlockSpectrum(noise_.data(), n_, a, frame_.get(), coefficients_.get())) return;
  if (!BlockSpectrum(near.data(), n_, b, frame_.get(), coefficients_.get())) return;
  for (int k = 0; k < kBins; ++k) {
    // The lower limits prevent a division by zero and keep the ratio positive when the near block
    // is no louder than its floor.
    const double played = std::max(a[k], 0.01);
    const double heard = std::max(b[k] - near_floor_[k], 0.001);
    const double r = heard / played;
    double& c = coupling_[k];
    // The coupling falls faster than it rises. From 1.0, a ratio of 0.2 gives 7.2 / 8 = 0.9, while
    // a ratio of 3.0 gives 18 / 16 = 1.125.
    c = r < c ? (r + 7.0 * c) / 8.0 : (r + 15.0 * c) / 16.0;
  }
  lambda_ = EchoLevelFactor(Mean(coupling_));
}

void EchoCancel::Analyse(std::span<const int16_t> far, std::span<const int16_t> near) {
  const int n = n_;
  float* fw = far_window_.get() + kFrameSamples;
  // The far window holds two blocks, the previous one in front of the current one, so that echo
  // arriving late still finds its source. After Init the previous block is silence, as the buffer
  // starts zeroed.
  std::memmove(fw, fw + n, sizeof(float) * n);
  for (int i = 0; i < n; ++i) fw[n + i] = far[i];
  float* nw = near_window_.get() + kFrameSamples;
  for (int i = 0; i < n; ++i) nw[i] = near[i];

  for (int j = 0; j < far_frames_; ++j) {
    Dct256::Forward(far_window_.get() + j * kHopSamples,
                    far_spec_.get() + static_cast<size_t>(j) * kFrameSamples);
  }
  for (int j = 0; j < near_frames_; ++j) {
    Dct256::Forward(near_window_.get() + j * kHopSamples,
                    near_spec_.get() + static_cast<size_t>(j) * kFrameSamples);
  }
  // Done before the averages so that the padded frames do not pull them down. Synthesise later
  // reads the replaced near frames too.
  CopyEdgeFrames(far_spec_.get(), far_frames_);
  CopyEdgeFrames(near_spec_.get(), near_frames_);

  avg_far_.fill(0.0);
  for (int j = 0; j < far_frames_; ++j) {
    const float* x = far_spec_.get() + static_cast<size_t>(j) * kFrameSamples;
    double frame_sum = 0.0;
    for (int k = 0; k < kBins; ++k) {
      const double mag = std::fabs(x[k]);
      avg_far_[k] += mag;
      frame_sum += mag;
    }
    far_frame_mean_[j] = frame_sum / kBins;
  }
  for (double& v : avg_far_) v /= far_frames_;

  avg_near_.fill(0.0);
  double total = 0.0;
  for (int j = 0; j < near_frames_; ++j) {
    const float* x = near_spec_.get() + static_cast<size_t>(j) * kFrameSamples;
    float* mag = near_mag_.get() + static_cast<size_t>(j) * kFrameSamples;
    double frame_sum = 0.0;
    for (int k = 0; k < kBins; ++k) {
      // Magnitudes are kept apart because Synthesise still needs the signed coefficients in
      // near_spec_.
      mag[k] = std::fabs(x[k]);
      avg_near_[k] += mag[k];
      frame_sum += mag[k];
    }
    near_frame_mean_[j] = frame_sum / kBins;
    total += frame_sum;
  }
  for (double& v : avg_near_) v /= near_frames_;
  mean_near_ = total / (static_cast<double>(near_frames_) * kBins);
}

void EchoCancel::UpdateFloors(bool near_toward_average) {
  const bool settling = blocks_ < kSettleBlocks;
  const int last = near_frames_ - 5;

  const double g = Mean(far_floor_);
  if (far_frame_mean_[QuietestFrame(far_frame_mean_, last)] < g) {
    const double r = settling ? kFarFloorRateSettling : kFarFloorRate;
    for (int k = 0; k < kBins; ++k) {
      far_floor_[k] = (1.0 - r) * far_floor_[k] + r * kFarFloorShare * avg_far_[k];
    }
    LinearSmooth(far_floor_.data(), 3);
  }

  const int quiet_near = QuietestFrame(near_frame_mean_, last);
  // A floor is pulled toward new data only when the block's quietest frame lies below it, so
  // continuous speech does not pass for background.
  if (near_frame_mean_[quiet_near] < Mean(near_floor_)) {
    const double r = settling ? kNearFloorRateSettling : kNearFloorRate;
    const float* quiet = near_mag_.get() + static_cast<size_t>(quiet_near) * kFrameSamples;
    for (int k = 0; k < kBins; ++k) {
      // Suppress asks for the quiet frame's own magnitudes, SuppressWhole for a share of the block
      // average. The condition for updating is the same for both.
      const double target = near_toward_average ? kFarFloorShare * avg_near_[k] : quiet[k];
      near_floor_[k] = (1.0 - r) * near_floor_[k] + r * target;
    }
    LinearSmooth(near_floor_.data(), 3);
  }

  const double growth = settling ? kFloorGrowthSettling : kFloorGrowth;
  for (int k = 0; k < kBins; ++k) {
    // Applied in every call, so a floor still moves in blocks where no frame was quiet enough to
    // update it.
    far_floor_[k] *= growth;
    near_floor_[k] *= growth;
  }
}

int EchoCancel::FindFrameOffset() const {
  if (!search_offset_) return 0;
  const int far_half = far_frames_ / 2;
  const int near_half = near_frames_ / 2;
  const size_t cells = static_cast<size_t>(near_half) * kHalf;
  int best = 0;
  double best_error = 0.0;
  // Slides the near grid along the longer far grid and keeps the offset with the least squared
  // difference, the smallest on ties. Grids of 22 and 12 rows give offsets 0 to 9. Offset 0
  // compares with the start of the far window, which is the previous block; larger offsets mean
  // later far sound.
  for (int o = 0; o < far_half - near_half; ++o) {
    const float* e = estimate_half_.get() + static_cast<size_t>(o) * kHalf;
    const float* x = near_half_.get();
    double error = 0.0;
    for (size_t i = 0; i < cells; ++i) {
      const double d = static_cast<double>(x[i]) - e[i];
      error += d * d;
    }
    if (o == 0 || error < best_error) {
      best = o;
      best_error = error;
    }
  }
  return best;
}

void EchoCancel::DrawTable(float divisor) {
  for (int i = 0; i < kBins; i += 2) {
    const uint32_t r = random_.Next();
    // One draw fills two entries, from its low 9 bits and from the 9 bits above bit 15, so kBins
    // must be even. Values run from -256 to 255 before division: a divisor of 128 gives -2 to just
    // under 2.
    table_[i] = static_cast<float>(static_cast<int>(r % 512) - 256) / divisor;
    table_[i + 1] = static_cast<float>(static_cast<int>((r >> 16) % 512) - 256) / divisor;
  }
}

void EchoCancel::Synthesise(const float* gain_grid, float constant_gain, const double* fill,
                            double fill_factor, std::span<int16_t> out) {
  float fill_scaled[kBins];
  for (int k = 0; k < kBins; ++k) fill_scaled[k] = static_cast<float>(fill[k] * fill_factor);
  float* acc = accumulator_.get();
  // Nothing is carried over from the previous block: the overlapping frames of this block alone
  // make up its output.
  std::memset(acc, 0, sizeof(float) * (m_ + 512));
  float* y = frame_.get();
  float* time = coefficients_.get();
  for (int j = 0; j < near_frames_; ++j) {
    const float* x = near_spec_.get() + static_cast<size_t>(j) * kFrameSamples;
    const float* g =
        gain_grid != nullptr ? gain_grid + static_cast<size_t>(j / 2) * kHalf : nullptr;
    for (int k = 0; k < kBins; ++k) {
      // One grid cell serves two frames and two bins: frame 7, bin 9 reads row 3, cell 4. Without
      // a grid, the constant gain applies everywhere.
      const float gain = g != nullptr ? g[k / 2] : constant_gain;
      // The index mixes frame and bin so that one table serves all frames without repeating the
      // same row. Frame 1, bin 2 reads entry 3 + 1 + 2 = 6.
      y[k] = gain * x[k] + table_[((j | k) + j + k) % kBins] * fill_scaled[k];
    }
    Dct256::InverseClobbering(y, time);
    float* a = acc + j * kHopSamples;
    for (int i = 0; i < kFrameSamples; ++i) a[i] += time[i];
  }
  for (int t = 0; t < n_; ++t) {
    // The offset matches where Analyse put the near block. Overlapping frames each add their copy
    // of a sample, and the division brings the sum back to scale.
    out[t] = RoundAndSaturate(acc[kFrameSamples + t] / static_cast<float>(kOverlap));
  }
}

bool EchoCancel::Suppress(std::span<const int16_t> far, std::span<const int16_t> near,
                          std::span<int16_t> out) {
  const auto n = static_cast<size_t>(n_);
  if (!initialized() || far.size() != n || near.size() != n || out.size() != n) return false;
  ScopedFlushDenormals flush;
  // The input spans are not read after this, so out may be the same buffer as near.
  Analyse(far, near);

  // Echo estimate: the far magnitude through the coupling, with the room noise as floor.
  const double estimate_gain = 1.4 + 0.1 * lambda_;
  const double noise_gain = 1.2 + 0.1 * lambda_;
  float coupling[kBins];
  float floor[kBins];
  for (int k = 0; k < kBins; ++k) {
    coupling[k] = static_cast<float>(coupling_[k] * estimate_gain);
    floor[k] = static_cast<float>(noise_gain * near_noise_[k]);
  }
  for (int j = 0; j < far_frames_; ++j) {
    const float* x = far_spec_.get() + static_cast<size_t>(j) * kFrameSamples;
    float* e = estimate_.get() + static_cast<size_t>(j) * kFrameSamples;
    for (int k = 0; k < kBins; ++k) {
      float v = std::fabs(x[k]) * coupling[k];
      // Below twice the floor the estimate is lifted smoothly and never drops under the floor.
      // With a floor of 10, 0 becomes 10, 12 becomes 16 and 20 stays 20, so there is no jump at
      // the limit.
      if (v < 2.0f * floor[k]) v = floor[k] + v * 0.5f;
      e[k] = std::max(v, 0.0f);
    }
  }

  // Taken before UpdateFloors, so the block is judged against the floor of earlier blocks.
  double activity = FarActivity(
      std::accumulate(far_frame_mean_.begin(), far_frame_mean_.end(), 0.0) / far_frames_,
      Mean(far_floor_));
  UpdateFloors(/*near_toward_average=*/false);

  // Reduce both grids to half the bins and half the frames, then smooth.
  const int far_half = far_frames_ / 2;
  const int near_half = near_frames_ / 2;
  // Both grids pass through the same scratch buffer, so the far one must finish both reductions
  // before the near one starts.
  DownsampleAlongBins(estimate_.get(), far_frames_, kBins, reduce_scratch_.get());
  DownsampleAlongFrames(reduce_scratch_.get(), far_frames_, kHalf, estimate_half_.get());
  DownsampleAlongBins(near_mag_.get(), near_frames_, kBins, reduce_scratch_.get());
  DownsampleAlongFrames(reduce_scratch_.get(), near_frames_, kHalf, near_half_.get());
  for (int pass = 0; pass < 2; ++pass) {
    SmoothAlongBins(estimate_half_.get(), far_half, kHalf);
    SmoothAlongBins(near_half_.get(), near_half, kHalf);
  }
  for (int pass = 0; pass < 2; ++pass) {
    SmoothAlongFrames(estimate_half_.get(), far_half, kHalf, frame_.get());
    SmoothAlongFrames(near_half_.get(), near_half, kHalf, frame_.get());
  }

  offset_ = FindFrameOffset();

  // Measure: how far the near magnitude rises above what the echo can explain (log ratio).
  const double s = 0.3 * mean_near_;
  double q = 0.0;
  double r = 0.0;
  double square_sum = 0.0;
  // gain_ first holds the log ratios and is turned into gains in place further down.
  float* measure = gain_.get();
  for (int j = 0; j < near_half; ++j) {
    const float* x = near_half_.get() + static_cast<size_t>(j) * kHalf;
    const float* e = estimate_half_.get() + static_cast<size_t>(j + offset_) * kHalf;
    float* d = measure + static_cast<size_t>(j) * kHalf;
    for (int c = 0; c < kHalf; ++c) {
      // Added to both sides so that near-silent cells do not yield huge ratios: 1 against 0.01 is
      // 100, but with a base of 10 it is about 1.1.
      const double base = s + near_noise_[c];
      const double a = x[c] + base;
      const double b = e[c] + base;
      const double top = std::max(a, b);
      const double dv = (a > b && b > 0.0) ? std::log(a / b) : 0.0;
      d[c] = static_cast<float>(dv);
      square_sum += dv * dv;
      // q sums the larger of near and estimate, r the estimate alone, so r / q is the share that
      // echo can explain. A cell with near 3 and estimate 1 adds 3 to q and 1 to r.
      q += std::max(0.0, top - base);
      r += std::max(0.0, b - base);
    }
  }
  const double cells = static_cast<double>(near_half) * kHalf;
  level_ = NextSuppressionLevel(level_, SuppressionTarget(0.5 * std::sqrt(square_sum / cells)));

  // Truncated and clamped because it indexes the three tables.
  const int li = std::clamp(static_cast<int>(level_), 0, kMaxLevel);
  const double lo = kMeasureLow[li];
  const double hi = kMeasureHigh[li];
  double gmin = kMinGain[li];
  activity = std::max(activity, kMinActivity);
  const double activity2 = (activity + previous_activity_) / 2.0;
  previous_activity_ = activity;
  // Raises the lowest gain when echo explains little of the block. Activity 0.5, lambda_ 1 and r /
  // q = 0.4 give at least 1 - 0.2 = 0.8.
  if (q > 0.0) gmin = std::max(gmin, 1.0 - activity2 * lambda_ * r / q);

  // The raised-cosine curve from gmin at lo to 1 at hi; only cells inside need the cosine.
  const double scale = kCurvePi / (hi - lo);
  const auto at_low = static_cast<float>(gmin + (1.0 - gmin) * (std::cos(kCurvePi) + 1.0) / 2.0);
  const auto at_high =
      static_cast<float>(gmin + (1.0 - gmin) * (std::cos(kCurvePi + kCurvePi) + 1.0) / 2.0);
  for (size_t i = 0; i < static_cast<size_t>(cells); ++i) {
    const double y = measure[i];
    if (y <= lo) {
      measure[i] = at_low;
    } else if (y >= hi) {
      measure[i] = at_high;
    } else {
      // Halfway between lo and hi the cosine is about 0, so a gmin of 0.2 gives a gain of about
      // 0.6.
      measure[i] = static_cast<float>(
          gmin + (1.0 - gmin) * (std::cos((y - lo) * scale + kCurvePi) + 1.0) / 2.0);
    }
  }

  DrawTable(128.0f);
  // The noise is not weighted by the gain, so it is also added where the near sound passes
  // unchanged.
  Synthesise(gain_.get(), 1.0f, near_noise_.data(), 1.0, out);
  ++blocks_;
  return true;
}

bool EchoCancel::SuppressWhole(std::span<const int16_t> far, std::span<const int16_t> near,
                               std::span<int16_t> out) {
  const auto n = static_cast<size_t>(n_);
  if (!initialized() || far.size() != n || near.size() != n || out.size() != n) return false;
  ScopedFlushDenormals flush;
  Analyse(far, near);

  const double raw = FarActivityWhole(
      std::accumulate(far_frame_mean_.begin(), far_frame_mean_.end(), 0.0) / far_frames_,
      Mean(far_floor_));
  UpdateFloors(/*near_toward_average=*/true);

  // history_[i] is the raw activity of i blocks back once this block's is in slot 0.
  for (int i = kActivityHistory - 1; i > 0; --i) history_[i] = history_[i - 1];
  double sum = 0.0;
  double peak = 0.0;
  // With a length of 1 the loop does not run and past is 0.
  for (int i = kActivityHistory - (history_length_ - 1); i < kActivityHistory; ++i) {
    sum += history_[i];
    peak = std::max(peak, history_[i]);
  }
  const double past = kGolden * (sum / history_length_) + kGoldenMinor * peak;
  double q = raw;
  // After the shift, history_[1] is the previous block's raw activity. A drop is softened, so 0.2
  // after 0.8 counts as 0.5, while a rise passes at once. The history itself keeps the raw value.
  if (q < history_[1]) q = (q + history_[1]) / 2.0;
  history_[0] = raw;
  const double z = past < q ? kGolden * past + kGoldenMinor * q : q;

  DrawTable(64.0f);
  // Gain and noise share complement each other: z = 0.75 keeps a quarter of the near sound and
  // adds the near floor at three quarters.
  Synthesise(nullptr, static_cast<float>(1.0 - z), near_floor_.data(), z, out);
  ++blocks_;
  return true;
}

}  // namespace morvelta
