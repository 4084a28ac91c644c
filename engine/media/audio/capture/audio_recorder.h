#pragma once

// AudioRecorder: records from one microphone in blocks of the send format's size (4 s of them
// queued in the device) and hands each block, after the gain and the echo control, to the
// encoder. Read gives at most one encoded block per call; the sender calls it until 0 comes.
//
// The echo control gets each block with the capture time of its last sample, as the device
// stamped it: the send thread reads in bursts, so the time of the read would put several
// blocks at one time.
//
// Threads: the lock serialises Open, Close, Start, Stop and Read: reads come from the send
// thread, the rest from the application's thread and the sender's broadcasts. The gain and
// the level may be read and set from any thread.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>

#include "engine/core/media_format/media_format.h"
#include "engine/core/process/echo_control_interface.h"
#include "engine/media/audio/capture/audio_block.h"
#include "engine/media/audio/capture/encoder_factory.h"
#include "platform/audio/audio_backend.h"
#include "platform/audio/wave_in.h"
#include "platform/sys/event.h"

namespace morvelta {

class AudioRecorder {
 public:
  AudioRecorder(kx::AudioBackend& backend, EchoControlInterface& echo);
  ~AudioRecorder();
  AudioRecorder(const AudioRecorder&) = delete;
  AudioRecorder& operator=(const AudioRecorder&) = delete;

  void set_encoder_factory(EncoderFactory factory);

  // Opens device `device_id` (-1: the default) for `format`, stopped. False, with nothing
  // changed, for a format IsBoundedAudio refuses; false, with the recorder closed, when the
  // encoder or the device fails.
  bool Open(int device_id, const MediaFormat* format);
  void Close();
  bool Start();
  bool Stop();

  // Encodes the next recorded block into `out` (the sender's 4096 bytes) and gives the block
  // back to the device. The encoded length; 0 when nothing is ready or encoding failed.
  int Read(std::span<uint8_t> out);
  // Takes the next recorded block as Read does (gain, level, echo control) but leaves the
  // encoder out, for a block the sender drops: the encoder's stream then begins with the first
  // block sent, and a peer's decoder starts where the encoder started. False when nothing was
  // ready.
  bool Skip();

  uint32_t gain() const { return gain_.load(std::memory_order_relaxed); }
  void set_gain(uint32_t gain) { gain_.store(gain, std::memory_order_relaxed); }
  // The root-mean-square of the last block read, after the gain.
  uint32_t level() const { return level_.load(std::memory_order_relaxed); }
  kx::Event& block_event() { return block_event_; }

  bool opened() const;
  int block_count() const;
  int frame_bytes() const;

 private:
  void CloseLocked();
  // Read and Skip: -1 when no block was ready; else the block's encoded length in *out (0 when
  // encoding failed or `out` is null).
  int TakeBlock(std::span<uint8_t>* out);

  EchoControlInterface& echo_;
  EncoderFactory encoder_factory_;

  mutable std::mutex mutex_;
  int frame_bytes_ = 0;
  int block_count_ = 0;
  int read_counter_ = 0;
  std::unique_ptr<AudioBlock[]> blocks_;
  kx::WaveFormat pcm_;
  std::unique_ptr<int16_t[]> pcm_area_;
  std::unique_ptr<uint8_t[]> scratch_;
  std::unique_ptr<AcmConverter> encoder_;
  std::atomic<uint32_t> level_{0};
  std::atomic<uint32_t> gain_;
  kx::Event block_event_{kx::Event::Mode::kAutoReset, false};
  bool opened_ = false;
  bool echo_opened_ = false;
  kx::WaveIn wave_in_;
};

}  // namespace morvelta
