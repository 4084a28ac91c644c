#pragma once

// SoundChannel: where the program's sounds play, one at a time, as with the system's simple
// sound call: a sound asked for stops the one playing. A sound is a WAVE image (WaveImage),
// played once or looped until stopped, on the audio layer's default output device.
//
// A worker thread of the channel owns the wave handle (the layer wants one owner thread): it
// opens the device, queues the blocks and, for a loop, queues each block again as it comes
// back; the layer's callback only tells it that blocks came back.
//
// Threads: Play, Stop and Playing from any thread; Play with `wait` blocks its caller until
// the sound has been played (a block is played once the layer hands it back).

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "platform/audio/audio_backend.h"
#include "platform/audio/audio_constants.h"
#include "platform/audio/wave_format.h"

namespace brisvane {

class SoundChannel {
 public:
  // `backend` outlives the channel.
  explicit SoundChannel(kx::AudioBackend& backend, int device_id = kx::kDefaultAudioDevice);
  ~SoundChannel();
  SoundChannel(const SoundChannel&) = delete;
  SoundChannel& operator=(const SoundChannel&) = delete;

  // The process's channel, on kx::AudioBackend::Default().
  static SoundChannel& Default();

  // Stops the current sound, then plays the image's sound (copied). True when it started.
  // With `wait` (not for a loop), returns once it has been played or was stopped.
  bool Play(std::span<const uint8_t> image, bool loop, bool wait);
  void Stop();
  // A sound is queued on the device.
  bool Playing() const;

 private:
  struct Sound;
  class Worker;

  void EnsureWorker();
  void Run();
  void Returned();

  kx::AudioBackend& backend_;
  const int device_id_;

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::unique_ptr<Sound> next_;
  bool stop_asked_ = false;
  bool quit_ = false;
  bool returned_ = false;
  bool playing_ = false;
  // Serials of the sounds asked for, started (with the start's result) and ended.
  uint64_t asked_ = 0;
  uint64_t started_ = 0;
  bool start_ok_ = false;
  uint64_t ended_ = 0;
  std::thread worker_;
};

}  // namespace brisvane
