/*
 * Records microphone PCM into a ring of equal blocks that travel between the device and this
 * object. Open builds the encoder, the ring and the device queue and leaves the device stopped
 * until Start. TakeBlock, shared by Read and Skip, takes the blocks in queue order, treats the
 * samples in place, encodes them if asked and queues the block again. CloseLocked serves both
 * Close and an Open that fails part-way, so it copes with a half-built recorder.
 */
#include "engine/media/audio/capture/audio_recorder.h"

#include <algorithm>
#include <cstring>
#include <thread>

#include "engine/media/audio/capture/capture_constants.h"
#include "engine/media/audio/capture/gain_level.h"
#include "engine/media/audio/codec/pcm_format.h"

namespace morvelta {

AudioRecorder::AudioRecorder(kx::AudioBackend& backend, EchoControlInterface& echo)
    : echo_(echo), encoder_factory_(MakeEncoder), gain_(capture::kDefaultGain), wave_in_(backend) {}

AudioRecorder::~AudioRecorder() { Close(); }

void AudioRecorder::set_encoder_factory(EncoderFactory factory) {
  std::lock_guard lock(mutex_);
  encoder_factory_ = std::move(factory);
}

bool AudioRecorder::Open(int device_id, const MediaFormat* format) {
  std::lock_guard lock(mutex_);
  if (format == nullptr || !IsBoundedAudio(*format)) return false;
  // Comes after the format check, so a refused format leaves a running recording as it was.
  CloseLocked();
  pcm_ = kx::WaveFormat::Pcm(format->audio_rate_hz);

  encoder_ = encoder_factory_(format->audio_tag);
  if (encoder_ == nullptr) return false;

  frame_bytes_ = static_cast<int>(format->audio_block_bytes);
  const int64_t bytes_per_second = pcm_.bytes_per_second;
  // With 16000 bytes per second and blocks of 640 bytes this is 16000 * 4000 / 1000 / 640 = 100
  // blocks; a partial block is rounded away.
  block_count_ =
      static_cast<int>(bytes_per_second * capture::kRecorderBufferMs / 1000 / frame_bytes_);
  const size_t slice_samples = static_cast<size_t>(frame_bytes_) / 2;
  blocks_ = std::make_unique<AudioBlock[]>(static_cast<size_t>(block_count_));
  // Slice 0 is not used: block i records into slice i + 1. Silence to start with.
  pcm_area_ = std::make_unique<int16_t[]>((static_cast<size_t>(block_count_) + 1) * slice_samples);
  scratch_ = std::make_unique<uint8_t[]>(capture::kScratchBytes);
  if (encoder_->Open(PcmFormat{1, pcm_.rate_hz}) != 0) {
    CloseLocked();
    return false;
  }

  if (wave_in_.Open(device_id, pcm_, &block_event_) != kx::kAudioOk) {
    CloseLocked();
    return false;
  }
  for (int i = 0; i < block_count_; ++i) {
    AudioBlock& block = blocks_[static_cast<size_t>(i)];
    block.codec = encoder_.get();
    block.header.data =
        reinterpret_cast<uint8_t*>(pcm_area_.get() + (static_cast<size_t>(i) + 1) * slice_samples);
    block.header.buffer_length = static_cast<uint32_t>(frame_bytes_);
    block.header.user = &block;
    // A failure here can leave some blocks prepared and others not; CloseLocked tells them apart
    // by the kPrepared flag.
    if (wave_in_.Prepare(block.header) != kx::kAudioOk ||
        wave_in_.AddBuffer(block.header) != kx::kAudioOk) {
      CloseLocked();
      return false;
    }
  }

  opened_ = true;
  // The echo control gets the block's length in samples and in milliseconds. Half the divisor is
  // added to round to nearest: 960 bytes at 22050 bytes per second last 43.5 ms and are passed as
  // 44.
  echo_.Open(frame_bytes_ / 2,
             static_cast<int32_t>((frame_bytes_ * int64_t{1000} + bytes_per_second / 2) /
                                  bytes_per_second));
  echo_opened_ = true;
  // Recording waits for Start.
  wave_in_.Stop();
  return true;
}

void AudioRecorder::Close() {
  std::lock_guard lock(mutex_);
  CloseLocked();
}

// The caller holds mutex_. The block headers point into pcm_area_, so the device is stopped, its
// headers unprepared and the device closed before that memory is freed.
void AudioRecorder::CloseLocked() {
  opened_ = false;
  // Only a recorder that opened the echo control closes it: it is the process's one.
  if (echo_opened_) {
    echo_.Close();
    echo_opened_ = false;
  }
  if (wave_in_.is_open()) {
    wave_in_.Stop();
    wave_in_.Reset();
    std::this_thread::yield();
    for (int i = 0; i < block_count_; ++i) {
      kx::WaveBlock& header = blocks_[static_cast<size_t>(i)].header;
      if (header.Has(kx::WaveBlock::kPrepared)) wave_in_.Unprepare(header);
    }
    wave_in_.Close();
  }
  encoder_.reset();
  scratch_.reset();
  pcm_area_.reset();
  blocks_.reset();
  block_count_ = 0;
  read_counter_ = 0;
  level_.store(0, std::memory_order_relaxed);
}

bool AudioRecorder::Start() {
  std::lock_guard lock(mutex_);
  return opened_ && wave_in_.Start() == kx::kAudioOk;
}

bool AudioRecorder::Stop() {
  std::lock_guard lock(mutex_);
  return opened_ && wave_in_.Stop() == kx::kAudioOk;
}

int AudioRecorder::Read(std::span<uint8_t> out) { return std::max(TakeBlock(&out), 0); }

bool AudioRecorder::Skip() { return TakeBlock(nullptr) >= 0; }

// Blocks are queued, and queued again, in ring order, so the one at read_counter_ is the oldest.
// If it is not done, nothing is consumed and the same block is tried next time.
int AudioRecorder::TakeBlock(std::span<uint8_t>* out) {
  std::lock_guard lock(mutex_);
  if (!opened_ || block_count_ == 0) return -1;
  AudioBlock& block = blocks_[static_cast<size_t>(read_counter_ % block_count_)];
  if (!block.header.Has(kx::WaveBlock::kDone)) return -1;

  // Clamped so that the sample span stays inside this block's slice of pcm_area_.
  const uint32_t recorded = std::min(block.header.bytes_recorded.load(std::memory_order_relaxed),
                                     block.header.buffer_length);
  const std::span<int16_t> samples(reinterpret_cast<int16_t*>(block.header.data), recorded / 2);
  // The gain rewrites the samples in place, so the echo control and the encoder both work on the
  // scaled signal.
  level_.store(ApplyGainAndLevel(samples, gain()), std::memory_order_relaxed);
  echo_.ProcessNearEnd(samples, block.header.capture_ms.load(std::memory_order_relaxed));

  const int encoded =
      out != nullptr ? block.codec->Convert(block.header.data, recorded, out->data(), out->size())
                     : 0;
  if (encoded > 0) {
    // The block keeps its encoded form until it is recorded into again.
    std::memcpy(block.header.data, out->data(),
                std::min<size_t>(static_cast<size_t>(encoded), block.header.buffer_length));
    block.data_length = static_cast<uint32_t>(encoded);
  }
  block.encoded = 0;
  // Cleared before the block is queued: a flag left set would pass old data off as a new
  // recording, and clearing it afterwards could wipe out a fresh completion.
  block.header.ClearFlag(kx::WaveBlock::kDone);
  wave_in_.AddBuffer(block.header);
  // Kept modulo the block count: it only ever names the next block.
  read_counter_ = (read_counter_ + 1) % block_count_;
  // A failed encode also ends up as 0, with its block already back in the queue, so recording
  // carries on.
  return encoded > 0 ? encoded : 0;
}

bool AudioRecorder::opened() const {
  std::lock_guard lock(mutex_);
  return opened_;
}

int AudioRecorder::block_count() const {
  std::lock_guard lock(mutex_);
  return block_count_;
}

int AudioRecorder::frame_bytes() const {
  std::lock_guard lock(mutex_);
  return frame_bytes_;
}

}  // namespace morvelta
