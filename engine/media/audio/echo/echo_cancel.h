#pragma once

// EchoCancel: removes the loudspeaker's echo from one recorded block at a time by spectral
// suppression. Far (played) and near (recorded) blocks are cut into overlapping 256-point
// DCT frames; per bin and frame the canceller estimates how much of the near signal the far
// signal can explain and attenuates the near spectrum there, filling the removed energy with
// noise shaped like the room's background. The room noise and the per-bin echo coupling are
// learned in a calibration that the echo control runs while the loudspeaker plays silence
// and then noise.
//
// Two variants: Suppress (per bin, echo modes 1 and 2) and SuppressWhole (one factor per
// block from the far end's activity, mode 3).
//
// Threads: owned by one thread (the echo control's, under its lock). Processing calls flush
// denormals for their duration.

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "engine/media/audio/echo/dct256.h"
#include "engine/media/audio/echo/echo_constants.h"
#include "platform/sys/random.h"

namespace morvelta {

class EchoCancel {
 public:
  static constexpr int kBins = echo::kFrameSamples;

  explicit EchoCancel(kx::Random& random);
  EchoCancel(const EchoCancel&) = delete;
  EchoCancel& operator=(const EchoCancel&) = delete;

  static bool Supports(int block_samples) {
    return block_samples >= echo::kMinBlockSamples && block_samples <= echo::kMaxBlockSamples;
  }

  // Sizes and zeroed buffers for blocks of `block_samples`, per-bin state at its start values.
  // `search_offset` makes Suppress look for the frame offset between far and near (echo mode
  // 2). False, and nothing kept, for a block size the canceller cannot handle.
  bool Init(bool search_offset, int block_samples);
  void Release();
  bool initialized() const { return n_ > 0; }

  // How many raw far activities back SuppressWhole looks (1..8; the echo control's mode 3
  // uses 4).
  void set_activity_history_length(int h);

  // Calibration, each on one near block of exactly block_samples(); other sizes are ignored.
  // LearnNoise runs while the far end is silent; CalibrateEcho while it plays noise drawn
  // as random % noise_span - noise_span / 2.
  void LearnNoise(std::span<const int16_t> near);
  void CalibrateEcho(std::span<const int16_t> near, int noise_span);

  // One block: far is the stretch of played signal aligned with near; out gets the cleaned
  // near block (it may be the near block itself). False, out untouched, when not initialised
  // or a span has the wrong size.
  bool Suppress(std::span<const int16_t> far, std::span<const int16_t> near,
                std::span<int16_t> out);
  bool SuppressWhole(std::span<const int16_t> far, std::span<const int16_t> near,
                     std::span<int16_t> out);

  int block_samples() const { return n_; }
  int far_frames() const { return far_frames_; }
  int near_frames() const { return near_frames_; }
  double level() const { return level_; }
  double echo_level_factor() const { return lambda_; }
  uint32_t blocks() const { return blocks_; }
  // The frame offset (in reduced frames) the last Suppress compared at.
  int frame_offset() const { return offset_; }
  const std::array<double, kBins>& coupling() const { return coupling_; }
  const std::array<double, kBins>& near_noise() const { return near_noise_; }
  const std::array<double, kBins>& far_floor() const { return far_floor_; }
  const std::array<double, kBins>& near_floor() const { return near_floor_; }
  // The last Suppress's echo estimate, far_frames() x 256.
  std::span<const float> echo_estimate() const;

 private:
  // Fills far window and near window, runs the forward DCTs and collects magnitudes, means
  // and the edge-frame copies common to both variants.
  void Analyse(std::span<const int16_t> far, std::span<const int16_t> near);
  void UpdateFloors(bool near_toward_average);
  // Y = gain * near + table * fill * fill_factor per frame and bin, inverse DCT, overlap-add;
  // the gain comes from gain_grid (reduced cells) or, when it is null, is constant_gain.
  void Synthesise(const float* gain_grid, float constant_gain, const double* fill,
                  double fill_factor, std::span<int16_t> out);
  int FindFrameOffset() const;
  // 256 values (random % 512 - 256) / divisor.
  void DrawTable(float divisor);

  kx::Random& random_;

  int n_ = 0;  // samples per block, 0 while not initialised
  int m_ = 0;  // next multiple of 256 above n_
  int far_frames_ = 0;
  int near_frames_ = 0;
  bool search_offset_ = false;
  int history_length_ = 1;

  AlignedFloats far_window_;  // 256 zeros, previous far block, current far block, zeros
  AlignedFloats near_window_;
  AlignedFloats far_spec_;  // far_frames_ x 256
  AlignedFloats near_spec_;
  AlignedFloats estimate_;  // echo estimate, far_frames_ x 256
  AlignedFloats near_mag_;
  AlignedFloats estimate_half_;  // far_frames_/2 x 128
  AlignedFloats near_half_;
  AlignedFloats reduce_scratch_;  // far_frames_ x 128
  AlignedFloats gain_;            // near_frames_/2 x 128
  AlignedFloats accumulator_;     // m_ + 512
  AlignedFloats frame_;           // 256, scratch
  AlignedFloats coefficients_;    // 256, scratch
  std::vector<double> far_frame_mean_;
  std::vector<double> near_frame_mean_;
  std::vector<int16_t> noise_;

  std::array<double, kBins> coupling_{};
  std::array<double, kBins> far_floor_{};
  std::array<double, kBins> near_floor_{};
  std::array<double, kBins> near_noise_{};
  std::array<double, kBins> avg_far_{};
  std::array<double, kBins> avg_near_{};
  std::array<float, kBins> table_{};
  std::array<double, echo::kActivityHistory> history_{};

  double lambda_ = 0.0;
  double level_ = 0.0;
  double previous_activity_ = 0.0;
  double mean_near_ = 0.0;  // over every near magnitude of the block
  uint32_t blocks_ = 0;
  int offset_ = 0;
};

}  // namespace morvelta
