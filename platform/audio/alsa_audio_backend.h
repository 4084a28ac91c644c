#pragma once

// AlsaAudioBackend: wave devices on ALSA. Devices are the PCM name hints that
// AlsaDeviceNames offers for the backend's patterns; identifier -1 is ALSA's "default". Each
// open handle gets a PCM opened in blocking mode, a buffer of kBufferUs, and its own layer
// thread; the mixer is AlsaMixer over the cards' simple elements.
//
// Threads: every operation may be called from any thread; the identifier-to-PCM map of the
// last listing is kept under a lock.

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/audio/alsa_device_names.h"
#include "platform/audio/alsa_mixer.h"
#include "platform/audio/alsa_pcm_calls.h"
#include "platform/audio/audio_backend.h"

namespace kx {

class AlsaAudioBackend final : public AudioBackend {
 public:
  // Room for two of the longest blocks the engine plays (360 ms); the layer threads keep the
  // buffer at about two blocks of what is actually played.
  static constexpr unsigned kBufferUs = 750000;

  AlsaAudioBackend(AlsaPcmCalls calls, std::vector<std::string> patterns, Clock& clock);

  bool ListDevices(AudioDirection direction, std::vector<std::string>* names) override;
  int OpenPlayback(int device_id, const WaveFormat& format, BlockSink& sink,
                   std::unique_ptr<PlaybackStream>* stream) override;
  int OpenCapture(int device_id, const WaveFormat& format, BlockSink& sink,
                  std::unique_ptr<AudioCaptureStream>* stream) override;
  Mixer& mixer() override { return mixer_; }
  Clock& clock() override { return clock_; }

 private:
  // The PCM name of an identifier, listing the devices first when they never were; empty when
  // there is no such device.
  std::string PcmName(AudioDirection direction, int device_id);
  // Opens and configures; an ALSA error code or 0.
  int OpenPcm(const std::string& name, snd_pcm_stream_t stream, const WaveFormat& format,
              snd_pcm_t** pcm, snd_pcm_uframes_t* period_frames);

  AlsaPcmCalls calls_;
  std::vector<std::string> patterns_;
  Clock& clock_;
  AlsaMixer mixer_;
  std::mutex mutex_;
  bool listed_[2] = {false, false};
  AlsaDeviceSet sets_[2];
};

}  // namespace kx
