#pragma once

// AlsaCaptureStream: a wave-input handle on an ALSA PCM, driven by one layer thread that reads
// period-sized pieces straight into the queued blocks (blocking reads). A full block comes
// back stamped with the time of its last sample (the clock at the read, less what ALSA still
// holds). Overruns (-EPIPE) are recovered and counted; any other error closes the PCM and
// gives every block back.
//
// Threads: the owner adds blocks, starts, stops and resets; Start, Stop and Reset are carried
// out by the layer thread and waited for (at most one period's read), so that the PCM is only
// used on that thread.

#include <alsa/asoundlib.h>

#include <atomic>
#include <cstdint>
#include <mutex>

#include "platform/audio/alsa_layer_thread.h"
#include "platform/audio/alsa_pcm_calls.h"
#include "platform/audio/audio_stream.h"
#include "platform/audio/wave_block_queue.h"
#include "platform/audio/wave_format.h"
#include "platform/sys/clock.h"

namespace kx {

class AlsaCaptureStream final : public AudioCaptureStream {
 public:
  AlsaCaptureStream(const AlsaPcmCalls& calls, snd_pcm_t* pcm, const WaveFormat& format,
                    snd_pcm_uframes_t period_frames, Clock& clock, BlockSink& sink);
  ~AlsaCaptureStream() override;

  // False when the layer thread could not start.
  bool StartThread();

  int AddBuffer(WaveBlock& block) override;
  int Start() override;
  int Stop() override;
  int Reset() override;
  uint64_t xruns() const override { return xruns_.load(std::memory_order_relaxed); }

 private:
  enum class Command { kNone, kStart, kStop, kReset, kQuit };

  void Run();
  void Carry(Command command, std::unique_lock<std::mutex>& lock);
  void StopLocked(std::unique_lock<std::mutex>& lock);
  void ReturnAll();
  void Fail();
  // Hands the head block back with `frames` frames recorded.
  void CompleteHead(std::unique_lock<std::mutex>& lock, int64_t frames);
  bool ReadPiece(std::unique_lock<std::mutex>& lock);
  int64_t FramesOf(const WaveBlock& block) const { return format_.FramesIn(block.buffer_length); }

  AlsaPcmCalls calls_;
  snd_pcm_t* pcm_;
  const WaveFormat format_;
  const snd_pcm_uframes_t period_frames_;
  Clock& clock_;
  BlockSink& sink_;

  WaveBlockQueue queue_;
  int64_t filled_ = 0;  // frames recorded into the head block
  bool running_ = false;
  bool failed_ = false;
  std::atomic<uint64_t> xruns_{0};
  AlsaLayerThread<Command> layer_;
};

}  // namespace kx
