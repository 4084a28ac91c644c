/*
 * Turns device identifiers into open ALSA streams. Listing filters the name hints into one cached
 * set per direction, and a device's position in that set is its identifier, which the open calls
 * later translate back into a PCM name. Playback and capture then follow the same steps: check the
 * format, resolve the name, open and configure the PCM, give it to a stream object and start that
 * object's layer thread. The mutex covers the cached sets, while PCMs are opened without it.
 */
#include "platform/audio/alsa_audio_backend.h"

#include <cerrno>

#include "platform/audio/alsa_capture_stream.h"
#include "platform/audio/alsa_playback_stream.h"

namespace kx {
namespace {

int Slot(AudioDirection direction) { return direction == AudioDirection::kPlayback ? 1 : 0; }

// Expects ALSA's negative codes; whatever is not listed, a positive errno included, becomes
// kAudioError.
int ResultOf(int alsa_error) {
  switch (alsa_error) {
    case -EBUSY:
    case -EAGAIN:
      return kAudioAllocated;
    case -EINVAL:
      return kAudioBadFormat;
    case -ENOENT:
    case -ENODEV:
    case -ENXIO:
      return kAudioBadDeviceId;
    case -ENOMEM:
      return kAudioNoMemory;
    default:
      return kAudioError;
  }
}

}  // namespace

AlsaAudioBackend::AlsaAudioBackend(AlsaPcmCalls calls, std::vector<std::string> patterns,
                                   Clock& clock)
    : calls_(std::move(calls)), patterns_(std::move(patterns)), clock_(clock) {}

bool AlsaAudioBackend::ListDevices(AudioDirection direction, std::vector<std::string>* names) {
  AlsaDeviceSet set = AlsaDeviceNames::Filter(AlsaDeviceNames::ReadHints(), direction, patterns_);
  // Leaves before `names` or the cached set is touched, so after a failed listing the earlier
  // identifiers still resolve as before.
  if (!set.has_default && set.devices.empty()) return false;
  names->clear();
  for (const AlsaDevice& device : set.devices) names->push_back(device.name);
  std::lock_guard lock(mutex_);
  sets_[Slot(direction)] = std::move(set);
  listed_[Slot(direction)] = true;
  return true;
}

std::string AlsaAudioBackend::PcmName(AudioDirection direction, int device_id) {
  {
    std::lock_guard lock(mutex_);
    // The lock is held through this first listing, so two threads opening at once share one
    // result. An empty result counts as listed too and stays until ListDevices finds something.
    if (!listed_[Slot(direction)]) {
      sets_[Slot(direction)] =
          AlsaDeviceNames::Filter(AlsaDeviceNames::ReadHints(), direction, patterns_);
      listed_[Slot(direction)] = true;
    }
    const AlsaDeviceSet& set = sets_[Slot(direction)];
    if (device_id == kDefaultAudioDevice) {
      // "default" exists in every ALSA configuration, even where it is not hinted.
      return set.has_default || !set.devices.empty() ? "default" : std::string();
    }
    // With two devices, 0 and 1 pass while 2 and -2 give an empty name, which the open calls
    // report as kAudioBadDeviceId.
    if (device_id < 0 || device_id >= static_cast<int>(set.devices.size())) return std::string();
    return set.devices[static_cast<size_t>(device_id)].pcm_name;
  }
}

int AlsaAudioBackend::OpenPcm(const std::string& name, snd_pcm_stream_t stream,
                              const WaveFormat& format, snd_pcm_t** pcm,
                              snd_pcm_uframes_t* period_frames) {
  snd_pcm_t* opened = nullptr;
  // Mode 0 opens the PCM blocking, so a capture read waits for its frames instead of returning at
  // once.
  int err = calls_.open(&opened, name.c_str(), stream, 0);
  if (err < 0) return err;
  snd_pcm_uframes_t buffer_frames = 0;
  err = calls_.configure(opened, format.bits == 8 ? SND_PCM_FORMAT_U8 : SND_PCM_FORMAT_S16_LE,
                         format.channels, format.rate_hz, kBufferUs, period_frames, &buffer_frames);
  if (err < 0) {
    // `*pcm` is set on success alone, so the caller has no handle to close after a failed
    // configuration.
    calls_.close(opened);
    return err;
  }
  *pcm = opened;
  return 0;
}

int AlsaAudioBackend::OpenPlayback(int device_id, const WaveFormat& format, BlockSink& sink,
                                   std::unique_ptr<PlaybackStream>* stream) {
  if (!format.IsUsablePcm()) return kAudioBadFormat;
  const std::string name = PcmName(AudioDirection::kPlayback, device_id);
  if (name.empty()) return kAudioBadDeviceId;
  snd_pcm_t* pcm = nullptr;
  snd_pcm_uframes_t period = 0;
  if (const int err = OpenPcm(name, SND_PCM_STREAM_PLAYBACK, format, &pcm, &period); err < 0) {
    return ResultOf(err);
  }
  auto opened = std::make_unique<AlsaPlaybackStream>(calls_, pcm, format, period, *this, sink);
  if (!opened->StartThread()) return kAudioNoMemory;
  *stream = std::move(opened);
  return kAudioOk;
}

int AlsaAudioBackend::OpenCapture(int device_id, const WaveFormat& format, BlockSink& sink,
                                  std::unique_ptr<AudioCaptureStream>* stream) {
  if (!format.IsUsablePcm()) return kAudioBadFormat;
  const std::string name = PcmName(AudioDirection::kCapture, device_id);
  if (name.empty()) return kAudioBadDeviceId;
  snd_pcm_t* pcm = nullptr;
  snd_pcm_uframes_t period = 0;
  if (const int err = OpenPcm(name, SND_PCM_STREAM_CAPTURE, format, &pcm, &period); err < 0) {
    return ResultOf(err);
  }
  // The stream takes over the PCM here. If its thread does not start, `opened` is destroyed on
  // return, its destructor closes the PCM, and `*stream` keeps its old value.
  auto opened = std::make_unique<AlsaCaptureStream>(calls_, pcm, format, period, clock_, sink);
  if (!opened->StartThread()) return kAudioNoMemory;
  *stream = std::move(opened);
  return kAudioOk;
}

}  // namespace kx
