#pragma once

// AudioBackend: where wave handles and mixers come from: ALSA on a real machine, or the
// virtual backend for tests and end-to-end runs. The process has one (Default()); tests make
// their own and hand it to the objects they test.
//
// The system volume lives here: one software gain that every playback stream of the backend
// applies to the samples it hands to its device, from the moment it is set.
//
// Threads: every operation may be called from any thread.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/audio/audio_stream.h"
#include "platform/audio/mixer.h"
#include "platform/audio/wave_format.h"
#include "platform/sys/clock.h"

namespace kx {

enum class AudioDirection { kCapture, kPlayback };

class AudioBackend {
 public:
  virtual ~AudioBackend() = default;

  // The process's backend: ALSA, or the virtual backend when MORVELTA_AUDIO=virtual (see
  // VirtualAudioBackend::FromEnvironment). Made at the first call.
  static AudioBackend& Default();

  // The devices of a direction by identifier (0..n-1; -1 is the default device). False when
  // the direction has no device at all; true with no names when only the default exists.
  virtual bool ListDevices(AudioDirection direction, std::vector<std::string>* names) = 0;

  // kAudioOk and the stream, or kAudioBadDeviceId, kAudioAllocated, kAudioBadFormat, ...
  virtual int OpenPlayback(int device_id, const WaveFormat& format, BlockSink& sink,
                           std::unique_ptr<PlaybackStream>* stream) = 0;
  virtual int OpenCapture(int device_id, const WaveFormat& format, BlockSink& sink,
                          std::unique_ptr<AudioCaptureStream>* stream) = 0;

  virtual Mixer& mixer() = 0;
  // The clock of capture stamps.
  virtual Clock& clock() = 0;

  // The system volume (both 16-bit halves); nothing is scaled until it is first set.
  void SetOutputVolume(uint32_t volume) { output_volume_.store(volume, std::memory_order_relaxed); }
  void ClearOutputVolume() { output_volume_.store(kUnset, std::memory_order_relaxed); }
  std::optional<uint32_t> OutputVolume() const {
    const int64_t v = output_volume_.load(std::memory_order_relaxed);
    if (v == kUnset) return std::nullopt;
    return static_cast<uint32_t>(v);
  }

 private:
  static constexpr int64_t kUnset = -1;
  std::atomic<int64_t> output_volume_{kUnset};
};

}  // namespace kx
