#pragma once

// AlsaPlaybackStream: a wave-output handle on an ALSA PCM, driven by one layer thread. The
// thread hands queued blocks to ALSA in period-sized pieces (scaled by the system volume),
// keeping no more than about two blocks in ALSA's buffer, and marks a block done only when
// the device position (frames handed minus snd_pcm_delay) has passed its end. Underruns
// (-EPIPE) are recovered with snd_pcm_recover and counted; any other error closes the PCM:
// every queued block comes back and later writes fail with kAudioError.
//
// Threads: the owner writes, pauses, restarts and resets; Pause, Restart and Reset are carried
// out by the layer thread and waited for, so that the PCM is only ever used on that thread.
// PositionSamples may be read from any thread (the layer thread keeps it current).

#include <alsa/asoundlib.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/audio/alsa_layer_thread.h"
#include "platform/audio/alsa_pcm_calls.h"
#include "platform/audio/audio_backend.h"
#include "platform/audio/audio_stream.h"
#include "platform/audio/wave_block_queue.h"
#include "platform/audio/wave_format.h"

namespace kx {

class AlsaPlaybackStream final : public PlaybackStream {
 public:
  // Takes the opened, configured PCM.
  AlsaPlaybackStream(const AlsaPcmCalls& calls, snd_pcm_t* pcm, const WaveFormat& format,
                     snd_pcm_uframes_t period_frames, AudioBackend& backend, BlockSink& sink);
  ~AlsaPlaybackStream() override;

  // False when the layer thread could not start.
  bool StartThread();

  int Write(WaveBlock& block) override;
  int Pause() override;
  int Restart() override;
  int Reset() override;
  int64_t PositionSamples() override { return position_.load(std::memory_order_acquire); }
  uint64_t xruns() const override { return xruns_.load(std::memory_order_relaxed); }

 private:
  enum class Command { kNone, kPause, kRestart, kReset, kStop };

  void Run();
  // Asks the layer thread to carry out `command` and waits for it.
  int Ask(Command command);
  void Carry(Command command, std::unique_lock<std::mutex>& lock);
  void ReturnAll();
  void Fail();
  void UpdatePosition(std::unique_lock<std::mutex>& lock);
  void CompleteBlocks();
  bool HandNext(std::unique_lock<std::mutex>& lock);
  int64_t FramesOf(const WaveBlock& block) const { return format_.FramesIn(block.buffer_length); }

  AlsaPcmCalls calls_;
  snd_pcm_t* pcm_;
  const WaveFormat format_;
  const snd_pcm_uframes_t period_frames_;
  AudioBackend& backend_;
  BlockSink& sink_;

  // Queued blocks in order; head_start_ is where the front one begins in written frames.
  WaveBlockQueue queue_;
  int64_t head_start_ = 0;
  int64_t written_ = 0;
  // The block being handed to ALSA and how far; handing_start_ in written frames.
  WaveBlock* handing_ = nullptr;
  int64_t handing_start_ = 0;
  int64_t handing_offset_ = 0;
  int64_t handed_ = 0;
  bool paused_ = false;
  bool failed_ = false;
  std::vector<uint8_t> scratch_;

  std::atomic<int64_t> position_{0};
  std::atomic<uint64_t> xruns_{0};
  AlsaLayerThread<Command> layer_;
};

}  // namespace kx
