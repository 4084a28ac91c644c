#pragma once

// The sender's rate control as plain functions: the encoder's rate value and the capture
// frame rate for a target bit rate, and the step that moves the target after the peer's
// report and the blocked writes. Rates of frames are per 100 s, bit rates in kbit/s.
//
// Thread safety: pure functions.

#include <cstdint>

#include "engine/core/media_format/media_format.h"

namespace morvelta {

// What the connection's profile and the settings fix.
struct RateProfile {
  int32_t rate_cap_kbps = 0;
  int32_t ceiling = 0;      // frames per 100 s
  int32_t size_factor = 0;  // the frame-size factor
  int32_t fps_rate = 0;     // "FPSRate"
};

struct CaptureRate {
  uint32_t rate_value = 0;   // for the encoder
  int32_t capture_rate = 0;  // the new capture rate
};

// The audio part's share of the cap: 0 unless the format's audio would be sent.
int32_t AudioBitRateKbps(const MediaFormat& format);

// For the target rate `target_kbps`, the capture rate in force and the source's rate.
CaptureRate ComputeCaptureRate(int32_t target_kbps, int32_t capture_rate, int32_t source_rate,
                               const MediaFormat& send_format, const RateProfile& profile);

// What the step reads: the peer's report value and its change at this step, the ms per
// second the writes were blocked and the packets written per second.
struct StepInput {
  int32_t report = 0;
  int32_t report_change = 0;
  int32_t blocked_ms_per_s = 0;
  int32_t packets_per_s = 0;
};

// The target rate after one step from `target_kbps` (at least 5).
int32_t StepTargetRate(int32_t target_kbps, int32_t rate_cap_kbps, const StepInput& input);

}  // namespace morvelta
