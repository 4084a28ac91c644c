#pragma once

// AlsaPcmCalls: every ALSA PCM call the layer makes, as a table, so that tests can inject
// errors (-EPIPE, -EIO, a device that went away) and delays into a real stream. Real() holds
// alsa-lib's functions; Configure is ours, the whole hardware and software set-up in one.
//
// Threads: a plain value; copies are used by the streams' layer threads.

#include <alsa/asoundlib.h>

#include <functional>

namespace kx {

struct AlsaPcmCalls {
  // Sets interleaved access, the format, channels and exact rate (resampling allowed), a
  // buffer of about `buffer_us`, periods of a quarter of it, and a start threshold of one
  // frame (playback starts with the first block, however short). Reports the sizes set.
  using ConfigureFn = std::function<int(
      snd_pcm_t* pcm, snd_pcm_format_t format, unsigned channels, unsigned rate, unsigned buffer_us,
      snd_pcm_uframes_t* period_frames, snd_pcm_uframes_t* buffer_frames)>;

  std::function<int(snd_pcm_t** pcm, const char* name, snd_pcm_stream_t stream, int mode)> open;
  std::function<int(snd_pcm_t* pcm)> close;
  ConfigureFn configure;
  std::function<snd_pcm_sframes_t(snd_pcm_t* pcm, const void* buffer, snd_pcm_uframes_t frames)>
      writei;
  std::function<snd_pcm_sframes_t(snd_pcm_t* pcm, void* buffer, snd_pcm_uframes_t frames)> readi;
  std::function<int(snd_pcm_t* pcm, snd_pcm_sframes_t* delay)> delay;
  std::function<int(snd_pcm_t* pcm, int error, int silent)> recover;
  std::function<int(snd_pcm_t* pcm)> prepare;
  std::function<int(snd_pcm_t* pcm)> start;
  std::function<int(snd_pcm_t* pcm)> drop;
  std::function<int(snd_pcm_t* pcm, int enable)> pause;

  static AlsaPcmCalls Real();
};

}  // namespace kx
