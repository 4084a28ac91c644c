#pragma once

// EchoControl: the process's one echo control, between the audio devices and the canceller
// core. It keeps the history of what the players sent to the loudspeaker, works out which
// stretch of it is heard in each recorded block, runs the start-up calibration (the
// loudspeaker plays silence, then noise) and picks the core's variant by the echo mode.
//
// The far ring holds 24 blocks plus a mirror of its first block, so that any N-sample stretch
// starting inside the 24 blocks reads without wrapping.
//
// Threads: every call takes the object's lock; see EchoControlInterface for who calls what.
// A block size the core cannot handle leaves the control inactive: blocks pass unchanged.

#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "engine/core/process/echo_control_interface.h"
#include "engine/media/audio/echo/echo_cancel.h"
#include "engine/media/audio/series/time_series.h"
#include "platform/sys/clock.h"
#include "platform/sys/random.h"

namespace morvelta {

class EchoControl final : public EchoControlInterface {
 public:
  static constexpr int32_t kRingBlocks = 24;
  // Far blocks played silent, then as noise, after an open in modes 1 and 2.
  static constexpr uint32_t kFirstNoiseFarBlock = 20;
  static constexpr uint32_t kFirstPlainFarBlock = 40;
  // Near blocks that learn the noise (6..19) and the echo (26..39); processing from 41 on.
  static constexpr uint32_t kFirstProcessedNearBlock = 41;
  static constexpr int kCalibrationNoiseSpan = 2048;
  // Added to the far lead: the far the core compares with starts this much before the near
  // block (in the time the players report it heard), so that an echo that arrives up to this
  // much earlier than the loudspeaker plays it, or later, is still covered.
  static constexpr int32_t kLeadMarginMs = 16;
  static constexpr int32_t kCaptureHistoryMs = 10000;

  EchoControl(kx::Clock& clock, kx::Random& random);

  void Open(int32_t block_samples, int32_t block_ms) override;
  void Close() override;
  void SetMode(uint32_t mode) override;
  void PutFarEnd(std::span<int16_t> samples, int32_t delay_ms) override;
  void ProcessNearEnd(std::span<int16_t> samples, uint32_t now_ms) override;

  // Where the far stretch of a near block starts in the ring, given the write position and
  // the far lead f (ms): write_position - round(f / block_ms * N), wrapped into the 24
  // blocks; nothing when it lies further back than the ring's history.
  static std::optional<int32_t> FarStretchStart(int32_t write_position, int64_t lead_ms,
                                                int32_t block_ms, int32_t block_samples);

  bool active() const;
  uint32_t mode() const;
  // The ring including its mirror block (empty while inactive), and the write position.
  std::vector<int16_t> far_ring() const;
  int32_t far_write_position() const;
  // Where the last processed near block read its far stretch; -1 before any.
  int32_t last_far_offset() const;

 private:
  uint32_t EffectiveMode() const { return mode_ > 3 ? 3 : mode_; }
  void OpenLocked(int32_t block_samples, int32_t block_ms);
  void CloseLocked();
  void WriteRing(std::span<const int16_t> samples);

  kx::Clock& clock_;
  kx::Random& random_;
  mutable std::mutex mutex_;

  int32_t n_ = 0;
  int32_t block_ms_ = 0;
  std::vector<int16_t> ring_;  // kRingBlocks * N, then the mirror of the first N
  std::vector<int16_t> near_copy_;
  bool opened_ = false;
  bool active_ = false;
  TimeSeries capture_times_;
  EchoCancel core_;
  uint32_t mode_ = 0;
  bool far_seen_ = false;
  uint32_t far_time_ms_ = 0;
  uint32_t near_time_ms_ = 0;
  int32_t far_write_ = 0;
  int32_t far_delay_ms_ = 0;
  uint32_t far_blocks_ = 0;
  uint32_t near_blocks_ = 0;
  int32_t last_far_offset_ = -1;
};

}  // namespace morvelta
