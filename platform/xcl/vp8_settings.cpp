#include "platform/xcl/vp8_settings.h"

#include <vpx/vp8cx.h>

namespace kx::xcl {

namespace {
// Negative: a fixed speed step rather than an adaptive one.
constexpr int kCpuUsed = -6;
// Bounds a key frame to three frame budgets, which keeps it well inside the largest frame the
// packetiser can send.
constexpr unsigned kMaxIntraBitratePct = 300;
constexpr unsigned kBufferMs = 1000;
constexpr unsigned kBufferInitialMs = 500;
constexpr unsigned kBufferOptimalMs = 600;
constexpr unsigned kUndershootPct = 50;
constexpr unsigned kOvershootPct = 50;
constexpr unsigned kMinQuantizer = 4;
// The full range, so that a low rate value is honoured rather than overshot.
constexpr unsigned kMaxQuantizer = 63;
}  // namespace

bool FillEncoderConfig(const EncoderSettings& settings, vpx_codec_enc_cfg_t& cfg) {
  if (vpx_codec_enc_config_default(vpx_codec_vp8_cx(), &cfg, 0) != VPX_CODEC_OK) return false;
  cfg.g_w = static_cast<unsigned>(settings.width);
  cfg.g_h = static_cast<unsigned>(settings.height);
  cfg.g_threads = 1;
  cfg.g_timebase = {1, settings.budget_fps};
  cfg.g_pass = VPX_RC_ONE_PASS;
  cfg.g_lag_in_frames = 0;
  cfg.g_error_resilient = 0;
  cfg.rc_end_usage = VPX_CBR;
  cfg.rc_target_bitrate = settings.rate_value;
  cfg.rc_dropframe_thresh = 0;
  cfg.rc_resize_allowed = 0;
  cfg.rc_buf_sz = kBufferMs;
  cfg.rc_buf_initial_sz = kBufferInitialMs;
  cfg.rc_buf_optimal_sz = kBufferOptimalMs;
  cfg.rc_undershoot_pct = kUndershootPct;
  cfg.rc_overshoot_pct = kOvershootPct;
  cfg.rc_min_quantizer = kMinQuantizer;
  cfg.rc_max_quantizer = kMaxQuantizer;
  if (settings.key_interval > 0) {
    cfg.kf_mode = VPX_KF_AUTO;
    cfg.kf_min_dist = 0;
    cfg.kf_max_dist = static_cast<unsigned>(settings.key_interval);
  } else {
    cfg.kf_mode = VPX_KF_DISABLED;
  }
  return true;
}

bool ApplyEncoderControls(vpx_codec_ctx_t& codec) {
  return vpx_codec_control(&codec, VP8E_SET_CPUUSED, kCpuUsed) == VPX_CODEC_OK &&
         vpx_codec_control(&codec, VP8E_SET_NOISE_SENSITIVITY, 0U) == VPX_CODEC_OK &&
         vpx_codec_control(&codec, VP8E_SET_MAX_INTRA_BITRATE_PCT, kMaxIntraBitratePct) ==
             VPX_CODEC_OK &&
         vpx_codec_control(&codec, VP8E_SET_TOKEN_PARTITIONS,
                           static_cast<int>(VP8_ONE_TOKENPARTITION)) == VPX_CODEC_OK;
}

}  // namespace kx::xcl
