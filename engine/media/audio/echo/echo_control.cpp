#include "engine/media/audio/echo/echo_control.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace morvelta {
namespace {

// Saturating, so that a control left open for years does not restart its calibration.
uint32_t CountUp(uint32_t& counter) {
  if (counter < std::numeric_limits<uint32_t>::max()) ++counter;
  return counter;
}

}  // namespace

EchoControl::EchoControl(kx::Clock& clock, kx::Random& random)
    : clock_(clock), random_(random), core_(random) {}

void EchoControl::Open(int32_t block_samples, int32_t block_ms) {
  std::lock_guard lock(mutex_);
  OpenLocked(block_samples, block_ms);
}

void EchoControl::Close() {
  std::lock_guard lock(mutex_);
  CloseLocked();
}

void EchoControl::SetMode(uint32_t mode) {
  std::lock_guard lock(mutex_);
  mode_ = mode;
  if (opened_) OpenLocked(n_, block_ms_);
}

void EchoControl::OpenLocked(int32_t block_samples, int32_t block_ms) {
  CloseLocked();
  if (block_samples > 0) n_ = block_samples;
  if (block_ms > 0) block_ms_ = block_ms;
  if (n_ <= 0 || block_ms_ <= 0) return;
  opened_ = true;
  const uint32_t mode = EffectiveMode();
  if (mode == 0) return;
  // A block size the core cannot handle leaves the control inactive (blocks pass unchanged);
  // nothing is allocated for it.
  if (!core_.Init(/*search_offset=*/mode == 2, n_)) return;
  if (mode == 3) core_.set_activity_history_length(4);
  ring_.assign(static_cast<size_t>(kRingBlocks + 1) * n_, 0);
  near_copy_.assign(n_, 0);
  capture_times_.Reset(std::max(1, kCaptureHistoryMs / block_ms_));
  far_seen_ = false;
  far_time_ms_ = 0;
  near_time_ms_ = 0;
  far_write_ = 0;
  far_delay_ms_ = 0;
  far_blocks_ = 0;
  near_blocks_ = 0;
  last_far_offset_ = -1;
  active_ = true;
}

void EchoControl::CloseLocked() {
  opened_ = false;
  active_ = false;
  core_.Release();
  ring_ = {};
  near_copy_ = {};
}

void EchoControl::PutFarEnd(std::span<int16_t> samples, int32_t delay_ms) {
  std::lock_guard lock(mutex_);
  if (!active_ || samples.empty()) return;
  const uint32_t count = CountUp(far_blocks_);
  const uint32_t mode = EffectiveMode();
  if (mode == 1 || mode == 2) {
    if (count < kFirstNoiseFarBlock) {
      std::fill(samples.begin(), samples.end(), int16_t{0});
    } else if (count < kFirstPlainFarBlock) {
      for (int16_t& v : samples) {
        v = static_cast<int16_t>(static_cast<int32_t>(random_.Next() % kCalibrationNoiseSpan) -
                                 kCalibrationNoiseSpan / 2);
      }
    }
  }
  far_delay_ms_ = delay_ms;
  far_time_ms_ = clock_.NowMs();
  far_seen_ = true;
  WriteRing(samples);
}

void EchoControl::WriteRing(std::span<const int16_t> samples) {
  // A block longer than the ring's history (a peer with much larger blocks) keeps its end.
  const auto history = static_cast<size_t>(kRingBlocks) * n_;
  if (samples.size() > history) samples = samples.last(history);
  const auto n = static_cast<size_t>(n_);
  size_t pos = static_cast<size_t>(far_write_);
  while (!samples.empty()) {
    if (pos == history) pos = 0;
    const size_t take = std::min(samples.size(), history - pos);
    std::memcpy(ring_.data() + pos, samples.data(), take * sizeof(int16_t));
    if (pos < n) {
      const size_t mirrored = std::min(take, n - pos);
      std::memcpy(ring_.data() + history + pos, samples.data(), mirrored * sizeof(int16_t));
    }
    samples = samples.subspan(take);
    pos += take;
  }
  far_write_ = static_cast<int32_t>(pos);
}

std::optional<int32_t> EchoControl::FarStretchStart(int32_t write_position, int64_t lead_ms,
                                                    int32_t block_ms, int32_t block_samples) {
  if (block_ms <= 0 || block_samples <= 0) return std::nullopt;
  const double shift = std::floor(static_cast<double>(lead_ms) / block_ms * block_samples + 0.5);
  const double history = static_cast<double>(kRingBlocks) * block_samples;
  double o = write_position - shift;
  if (o < -(history - block_samples)) return std::nullopt;
  if (o < 0) o += history;
  // A stretch may start at the end of the history and read the whole mirror, never beyond.
  if (o > history) return std::nullopt;
  return static_cast<int32_t>(o);
}

void EchoControl::ProcessNearEnd(std::span<int16_t> samples, uint32_t now_ms) {
  std::lock_guard lock(mutex_);
  if (!active_ || samples.size() != static_cast<size_t>(n_)) return;

  // The capture clock jitters; a line through the last 10 s of block times smooths it.
  const auto now = static_cast<int32_t>(now_ms);
  capture_times_.Push(now);
  const int64_t predicted = capture_times_.Predict(near_blocks_);
  const uint32_t k = CountUp(near_blocks_);
  int64_t near_time = now;
  if (predicted != -1) {
    near_time =
        std::clamp<int64_t>(predicted, int64_t{now} - block_ms_ / 2, int64_t{now} + block_ms_ / 2);
  }
  near_time_ms_ = static_cast<uint32_t>(near_time);

  if (!far_seen_) return;
  // How far the end of this near block lies before the end of the far signal written so far,
  // plus the margin. The core compares a near block with the stretch before the one it is
  // given, so the stretch handed over starts a block minus the margin after the near block's
  // start: the core's far then begins kLeadMarginMs before it. The players' delay is what is
  // still to be heard (the device layer marks a block done only once played), so no device
  // latency is added here.
  const int64_t lead_ms =
      int64_t{static_cast<int32_t>(far_time_ms_ - near_time_ms_)} + far_delay_ms_ + kLeadMarginMs;
  if (lead_ms < block_ms_ / 2) return;
  const std::optional<int32_t> offset = FarStretchStart(far_write_, lead_ms, block_ms_, n_);
  if (!offset) return;

  const uint32_t mode = EffectiveMode();
  if (mode == 1 || mode == 2) {
    if (k > 5 && k < 20) {
      core_.LearnNoise(samples);
      return;
    }
    if (k > 25 && k < 40) {
      core_.CalibrateEcho(samples, kCalibrationNoiseSpan);
      return;
    }
    if (k < kFirstProcessedNearBlock) return;
  }
  last_far_offset_ = *offset;
  std::copy(samples.begin(), samples.end(), near_copy_.begin());
  const std::span<const int16_t> far(ring_.data() + *offset, static_cast<size_t>(n_));
  if (mode == 3) {
    core_.SuppressWhole(far, near_copy_, samples);
  } else {
    core_.Suppress(far, near_copy_, samples);
  }
}

bool EchoControl::active() const {
  std::lock_guard lock(mutex_);
  return active_;
}

uint32_t EchoControl::mode() const {
  std::lock_guard lock(mutex_);
  return mode_;
}

std::vector<int16_t> EchoControl::far_ring() const {
  std::lock_guard lock(mutex_);
  return ring_;
}

int32_t EchoControl::far_write_position() const {
  std::lock_guard lock(mutex_);
  return far_write_;
}

int32_t EchoControl::last_far_offset() const {
  std::lock_guard lock(mutex_);
  return last_far_offset_;
}

}  // namespace morvelta
