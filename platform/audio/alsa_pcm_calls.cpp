/*
 * Fills the table of PCM functions with alsa-lib's own, except for the set-up, which is done here.
 * The set-up narrows the hardware parameters step by step and installs them. It then bases the
 * software parameters on the sizes the device settled on.
 */
#include "platform/audio/alsa_pcm_calls.h"

namespace kx {
namespace {

int ConfigurePcm(snd_pcm_t* pcm, snd_pcm_format_t format, unsigned channels, unsigned rate,
                 unsigned buffer_us, snd_pcm_uframes_t* period_frames,
                 snd_pcm_uframes_t* buffer_frames) {
  snd_pcm_hw_params_t* hw = nullptr;
  // This is stack memory, so the early returns have nothing to free.
  snd_pcm_hw_params_alloca(&hw);
  int err = snd_pcm_hw_params_any(pcm, hw);
  if (err < 0) return err;
  if ((err = snd_pcm_hw_params_set_rate_resample(pcm, hw, 1)) < 0) return err;
  if ((err = snd_pcm_hw_params_set_access(pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED)) < 0) return err;
  if ((err = snd_pcm_hw_params_set_format(pcm, hw, format)) < 0) return err;
  if ((err = snd_pcm_hw_params_set_channels(pcm, hw, channels)) < 0) return err;
  // Direction 0 asks for exactly this rate, so an unsupported one fails here instead of becoming a
  // nearby one.
  if ((err = snd_pcm_hw_params_set_rate(pcm, hw, rate, 0)) < 0) return err;
  unsigned buffer = buffer_us;
  int dir = 0;
  if ((err = snd_pcm_hw_params_set_buffer_time_near(pcm, hw, &buffer, &dir)) < 0) return err;
  // Taken from the requested length, not the adjusted one: 200000 microseconds ask for periods of
  // 50000.
  unsigned period = buffer_us / 4;
  dir = 0;
  if ((err = snd_pcm_hw_params_set_period_time_near(pcm, hw, &period, &dir)) < 0) return err;
  if ((err = snd_pcm_hw_params(pcm, hw)) < 0) return err;
  snd_pcm_uframes_t period_size = 0;
  snd_pcm_uframes_t buffer_size = 0;
  dir = 0;
  // The "near" calls may have settled on other lengths, so the real sizes are read back.
  if ((err = snd_pcm_hw_params_get_period_size(hw, &period_size, &dir)) < 0) return err;
  if ((err = snd_pcm_hw_params_get_buffer_size(hw, &buffer_size)) < 0) return err;

  snd_pcm_sw_params_t* sw = nullptr;
  snd_pcm_sw_params_alloca(&sw);
  if ((err = snd_pcm_sw_params_current(pcm, sw)) < 0) return err;
  if ((err = snd_pcm_sw_params_set_start_threshold(pcm, sw, 1)) < 0) return err;
  if ((err = snd_pcm_sw_params_set_avail_min(pcm, sw, period_size)) < 0) return err;
  // The caller's sizes are written only after this last step, so an error leaves them untouched.
  if ((err = snd_pcm_sw_params(pcm, sw)) < 0) return err;
  *period_frames = period_size;
  *buffer_frames = buffer_size;
  return 0;
}

}  // namespace

AlsaPcmCalls AlsaPcmCalls::Real() {
  AlsaPcmCalls calls;
  calls.open = snd_pcm_open;
  calls.close = snd_pcm_close;
  calls.configure = ConfigurePcm;
  calls.writei = snd_pcm_writei;
  calls.readi = snd_pcm_readi;
  calls.delay = snd_pcm_delay;
  calls.recover = snd_pcm_recover;
  calls.prepare = snd_pcm_prepare;
  calls.start = snd_pcm_start;
  calls.drop = snd_pcm_drop;
  calls.pause = snd_pcm_pause;
  return calls;
}

}  // namespace kx
