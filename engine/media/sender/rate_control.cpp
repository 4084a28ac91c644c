/*
 * Turns a target bit rate into an encoder rate value and a capture frame rate, and moves the
 * target one step at a time. Audio's share comes off the cap before the cap limits video. Nothing
 * is remembered between calls, so the target and the capture rate in force must be passed in each
 * time.
 */
#include "engine/media/sender/rate_control.h"

#include <algorithm>
#include <cmath>

#include "engine/media/sender/sender_constants.h"

namespace morvelta {
namespace {

// The reference picture of the frame-size rule: 320×240.
constexpr double kReferencePixels = 76800.0;
constexpr int64_t kBitsPerSecondScale = 8000000;
constexpr int64_t kG7231BitsPerSample = 6400;
constexpr int64_t kGsmBitsPerSample = 13000;

bool SendsAudio(const MediaFormat& format) {
  const uint32_t rate = format.audio_rate_hz;
  return format.audio_tag != 0 && (rate == 8000 || rate == 11025 || rate == 22050) &&
         format.audio_block_bytes != 0;
}

}  // namespace

int32_t AudioBitRateKbps(const MediaFormat& format) {
  if (!SendsAudio(format)) return 0;
  const int64_t rate = format.audio_rate_hz;
  if (format.audio_tag == kAudioTagG7231) {
    // Whole kbit/s, rounded down: 8000 Hz gives 6 here, and 13 in the GSM case below.
    return static_cast<int32_t>(rate * kG7231BitsPerSample / kBitsPerSecondScale);
  }
  if (format.audio_tag == kAudioTagGsm610) {
    return static_cast<int32_t>(rate * kGsmBitsPerSample / kBitsPerSecondScale);
  }
  return 0;
}

CaptureRate ComputeCaptureRate(int32_t target_kbps, int32_t capture_rate, int32_t source_rate,
                               const MediaFormat& send_format, const RateProfile& profile) {
  const int64_t a = std::max<int32_t>(target_kbps, 1);
  int64_t c = profile.rate_cap_kbps;
  if (SendsAudio(send_format)) {
    c = std::max<int64_t>(c - AudioBitRateKbps(send_format), sender::kMinTargetRateKbps);
  }
  // Rounded to the nearest 100, so 1460 becomes 1500 and 1449 becomes 1400. The minimum of 100
  // also keeps the division by f below valid.
  const int64_t f =
      std::max<int64_t>((std::min(source_rate, profile.ceiling) + int64_t{50}) / 100 * 100, 100);
  const double pixels = static_cast<double>(static_cast<uint64_t>(send_format.video_width) *
                                            static_cast<uint64_t>(send_format.video_height));
  // Grows with the picture's side, not its area: 640x480 has four times the reference pixels and
  // gets twice the size factor.
  const double q = std::max(std::sqrt(pixels / kReferencePixels) * profile.size_factor,
                            static_cast<double>(sender::kMinRateValue));
  const double l = std::pow(static_cast<double>(profile.fps_rate), 1.5);
  double m = 1 + (std::sqrt(67200.0 * static_cast<double>(a) * l + 1440000.0) - 1200) / (2 * l + 1);
  m = std::max(m, q);
  // The capture rate may rise by at most 41 percent per call (1000 to 1410) but can fall at once.
  int64_t t = std::min(static_cast<int64_t>(700.0 * static_cast<double>(a) / m) + 10,
                       static_cast<int64_t>(capture_rate) * 141 / 100);
  if (t > f) {
    // With the frame rate held at f, the rate value is worked out again from the target: a = 100
    // and f = 1500 give 70000 / 1500 = 46.
    t = f;
    m = static_cast<double>(700 * a / f);
  }
  if (t > 0 && static_cast<double>(700 * c) < static_cast<double>(t) * m) {
    m = static_cast<double>(700 * c / t);
  }
  CaptureRate result;
  result.rate_value = static_cast<uint32_t>(std::max(0.0, std::trunc(m + 0.5)));
  result.capture_rate = static_cast<int32_t>(t);
  return result;
}

int32_t StepTargetRate(int32_t target_kbps, int32_t rate_cap_kbps, const StepInput& in) {
  const int64_t a = in.report;
  const int64_t da = in.report_change;
  const int64_t m = in.blocked_ms_per_s;
  const int64_t p = in.packets_per_s;
  double r = target_kbps;
  // The first match wins, so the tests run from worst to mildest: a report of 12000 takes a target
  // of 100 to 70. When none matches, the target stays.
  if (a > 10000) {
    r *= 0.7;
  } else if ((da > 1000 && a > 5000) || m > 600) {
    r *= 0.75;
  } else if ((da > 500 && a > 1000) || m > 400) {
    r *= 0.8;
  } else if ((da > 0 && a > 5 * p) || m > 250) {
    r *= 0.85;
  } else if (a > 2 * p || m > 120) {
    r *= 0.95;
  } else if (rate_cap_kbps * 0.95 > r && a < p && m < 40) {
    // The added 1 lets small targets climb: 5 * 1.08 is 5.4 and would truncate back to 5, while
    // 6.4 gives 6.
    r = r * 1.08 + 1;
  }
  return std::max(static_cast<int32_t>(r), sender::kMinTargetRateKbps);
}

}  // namespace morvelta
