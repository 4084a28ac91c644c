// How the library drives libvpx's VP8 encoder: real time, one frame in and one frame out, no
// dropped frames, constant bit rate over a virtual time base. Shared with the benchmark so that
// it can call libvpx directly with exactly these settings.
#pragma once

#include <vpx/vpx_encoder.h>

#include <cstdint>

namespace kx::xcl {

inline constexpr int kDefaultBudgetFps = 7;
inline constexpr int kMaxBudgetFps = 1000;
inline constexpr std::uint32_t kDefaultRateValue = 100;
inline constexpr std::uint32_t kMaxRateValue = 100000;
inline constexpr unsigned long kEncodeDeadline = VPX_DL_REALTIME;

struct EncoderSettings {
  int width = 0;
  int height = 0;
  // The longest run without a key frame; 0 or less: key frames only when forced.
  int key_interval = 0;
  // kbit/s over the virtual time base of budget_fps frames per second, so that every frame
  // gets rate_value * 1000 / budget_fps bits whatever the real frame rate.
  std::uint32_t rate_value = kDefaultRateValue;
  int budget_fps = kDefaultBudgetFps;
};

// False when libvpx has no default configuration for VP8.
bool FillEncoderConfig(const EncoderSettings& settings, vpx_codec_enc_cfg_t& cfg);

// The controls set after vpx_codec_enc_init; false when libvpx refuses one.
bool ApplyEncoderControls(vpx_codec_ctx_t& codec);

}  // namespace kx::xcl
