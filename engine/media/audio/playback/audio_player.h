#pragma once

// AudioPlayer: plays one peer's audio packets on a wave-output device. Packets are decoded
// into a small playout ring and handed to the device a block at a time; the arrival jitter
// sets a target delay, silent frames are dropped while more than that is queued, and comfort
// noise fills in when the queue runs dry while the stream is active. Packets that come in a
// burst (less than half a block apart) while more than the target and a block is queued are
// dropped, voice or not: a stalled path's backlog is not played late. Every block played goes
// to the echo control as the far end, with the time until it will have been heard.
//
// QueuedMs (the audio delay for lip synchronisation) counts what was handed to the device and
// not yet played: the layer marks blocks done only once played.
//
// Threads: Play and Fill on the receive thread; Open and Close from the receiver while that
// thread is stopped; QueuedMs from the playout scheduler at any time (it takes the output
// lock, which Open and Close hold while they change the device); gain and level from any
// thread. Play and Fill allocate nothing.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>

#include "engine/core/media_format/media_format.h"
#include "engine/core/process/echo_control_interface.h"
#include "engine/core/process/process_settings.h"
#include "engine/media/audio/capture/audio_block.h"
#include "engine/media/audio/series/byte_ring.h"
#include "engine/media/audio/series/time_series.h"
#include "engine/media/audio/vad/level_detector.h"
#include "platform/audio/audio_backend.h"
#include "platform/audio/wave_out.h"
#include "platform/sys/clock.h"
#include "platform/sys/event.h"
#include "platform/sys/random.h"

namespace morvelta {

class AudioPlayer {
 public:
  AudioPlayer(kx::AudioBackend& backend, EchoControlInterface& echo,
              const ProcessSettings& settings, kx::Clock& clock, kx::Random& random);
  ~AudioPlayer();
  AudioPlayer(const AudioPlayer&) = delete;
  AudioPlayer& operator=(const AudioPlayer&) = delete;

  // Device -1 is the default; -2 (a name the list does not hold) fails. False, with nothing
  // changed, for a format IsBoundedAudio refuses; false, closed, when the decoder or the
  // device fails.
  bool Open(int device_id, const MediaFormat* format);
  void Close();

  // One packet: 1, or 0 when not open or when every block is still in the device (the frame
  // taken is lost; the rest waits in the ring).
  int Play(const uint8_t* data, size_t length);
  // On the block event: plays comfort noise while the queue is about to run dry.
  void Fill();
  // Milliseconds handed to the device and not yet played; 0 when not open.
  int32_t QueuedMs() const;

  // The target delay for a frame size, rate, margin and jitter mode, at most kMaxTargetMs.
  static int32_t TargetDelayMs(int32_t frame_bytes, int32_t bytes_per_second, int32_t margin_ms,
                               int32_t lmode);

  kx::Event& block_event() { return block_event_; }
  uint32_t gain() const { return gain_.load(std::memory_order_relaxed); }
  void set_gain(uint32_t gain) { gain_.store(gain, std::memory_order_relaxed); }
  uint32_t level() const { return level_.load(std::memory_order_relaxed); }

  // For tests (on the receive thread).
  bool opened() const { return opened_.load(std::memory_order_acquire); }
  int block_count() const { return block_count_; }
  int64_t block_counter() const { return counter_; }
  int32_t margin_ms() const { return margin_ms_; }
  int64_t arrivals() const { return arrivals_.count(); }
  int queued_blocks() const;

 private:
  int32_t BlockMs() const;
  // Writes block b as Play and Fill do: gain and level, the far end, the device.
  void WriteBlock(AudioBlock& block, int32_t queued_ms);

  EchoControlInterface& echo_;
  const ProcessSettings& settings_;
  kx::Clock& clock_;

  int32_t frame_bytes_ = 0;
  int32_t block_count_ = 0;
  int64_t counter_ = 0;
  std::unique_ptr<AudioBlock[]> blocks_;
  kx::WaveFormat pcm_;
  std::unique_ptr<int16_t[]> pcm_area_;
  std::unique_ptr<int16_t[]> scratch_;  // kScratchBytes
  std::unique_ptr<AcmConverter> decoder_;
  std::atomic<uint32_t> level_{0};
  std::atomic<uint32_t> gain_;
  kx::Event block_event_{kx::Event::Mode::kAutoReset, false};
  std::atomic<bool> opened_{false};
  mutable std::mutex out_mutex_;
  kx::WaveOut wave_out_;
  uint32_t last_fill_ms_ = 0;
  uint32_t last_drop_ms_ = 0;
  uint32_t last_arrival_ms_ = 0;
  std::atomic<int64_t> samples_written_{0};
  LevelDetector detector_;
  TimeSeries arrivals_;
  ByteRing ring_;
  int32_t margin_ms_ = 0;
};

}  // namespace morvelta
