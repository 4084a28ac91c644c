/*
 * Carries one audio stream from encoded packets to the output device, and pads it with noise when
 * packets run late. Open allocates all buffers and prepares a circle of blocks; Play decodes into
 * the ring and cuts it into device-sized frames; Fill makes noise frames; both hand their frames
 * to WriteBlock. counter_ selects the next block for both, and a block may be reused only once its
 * done flag is set. Close undoes Open and also cleans up after an Open that failed halfway.
 */
#include "engine/media/audio/playback/audio_player.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <thread>

#include "engine/media/audio/capture/gain_level.h"
#include "engine/media/audio/codec/g7231_decoder.h"
#include "engine/media/audio/codec/gsm_decoder.h"
#include "engine/media/audio/codec/pcm_format.h"
#include "engine/media/audio/playback/playback_constants.h"

namespace morvelta {
namespace {

// A tag other than these two yields null, which makes Open fail.
std::unique_ptr<AcmConverter> MakeDecoder(uint32_t tag) {
  switch (tag) {
    case kAudioTagGsm610:
      return std::make_unique<GsmDecoder>();
    case kAudioTagG7231:
      return std::make_unique<G7231Decoder>();
    default:
      return nullptr;
  }
}

}  // namespace

AudioPlayer::AudioPlayer(kx::AudioBackend& backend, EchoControlInterface& echo,
                         const ProcessSettings& settings, kx::Clock& clock, kx::Random& random)
    : echo_(echo),
      settings_(settings),
      clock_(clock),
      gain_(playback::kDefaultGain),
      wave_out_(backend),
      detector_(random) {}

AudioPlayer::~AudioPlayer() { Close(); }

int32_t AudioPlayer::TargetDelayMs(int32_t frame_bytes, int32_t bytes_per_second, int32_t margin_ms,
                                   int32_t lmode) {
  if (bytes_per_second <= 0) return 0;
  int64_t target = 0;
  if (lmode != 0) {
    // A 960-byte frame at 16000 bytes per second with a 300 ms margin gives 77 + 300 = 377 ms
    // here, and 180 + 300 + 500 = 980 ms in the slow branch. The sums are 64-bit because the
    // margin can be as large as an int32_t holds.
    target = int64_t{frame_bytes} * playback::kTargetPer1000 / bytes_per_second + margin_ms;
  } else {
    target = int64_t{frame_bytes} * playback::kSlowTargetPer1000 / bytes_per_second + margin_ms +
             playback::kSlowTargetExtraMs;
  }
  return static_cast<int32_t>(std::min<int64_t>(target, playback::kMaxTargetMs));
}

int32_t AudioPlayer::BlockMs() const {
  const int64_t bps = pcm_.bytes_per_second;
  // Rounds to the nearest millisecond: 330 bytes at 16000 per second last 20.625 ms and give 21.
  // It divides by the byte rate, so pcm_ must already be set.
  return static_cast<int32_t>((int64_t{frame_bytes_} * 1000 + bps / 2) / bps);
}

bool AudioPlayer::Open(int device_id, const MediaFormat* format) {
  if (format == nullptr || !IsBoundedAudio(*format)) return false;
  // Comes after the format check, so a refused format leaves a running stream alone, and before
  // the margin is set, because Close zeroes it.
  Close();
  margin_ms_ = playback::kStartMarginMs;
  const uint32_t now = clock_.NowMs();
  last_fill_ms_ = last_drop_ms_ = last_arrival_ms_ = now;
  pcm_ = kx::WaveFormat::Pcm(format->audio_rate_hz);

  decoder_ = MakeDecoder(format->audio_tag);
  if (decoder_ == nullptr) return false;

  frame_bytes_ = static_cast<int32_t>(format->audio_block_bytes);
  const int64_t bps = pcm_.bytes_per_second;
  // At 16000 bytes per second, 8000 ms is 128000 bytes, which makes 133 blocks of 960 bytes.
  block_count_ = static_cast<int32_t>(bps * playback::kPlayerBufferMs / 1000 / frame_bytes_);
  const size_t slice_samples = static_cast<size_t>(frame_bytes_) / 2;
  blocks_ = std::make_unique<AudioBlock[]>(static_cast<size_t>(block_count_));
  // Block i uses slice i + 1, so one slice more than the block count is needed or the last block
  // would run past the end. Slice 0 is given to no block.
  pcm_area_ = std::make_unique<int16_t[]>((static_cast<size_t>(block_count_) + 1) * slice_samples);
  scratch_ = std::make_unique<int16_t[]>(playback::kScratchBytes / 2);
  if (!detector_.Create(static_cast<int32_t>(pcm_.rate_hz), 16) ||
      decoder_->Open(PcmFormat{1, pcm_.rate_hz}) != 0) {
    Close();
    return false;
  }
  detector_.Reserve(slice_samples);
  arrivals_.Reset(static_cast<int32_t>(bps * playback::kArrivalWindowS / frame_bytes_));
  ring_.Reset(playback::kPlayoutRingBytes);

  bool ready = false;
  {
    std::lock_guard lock(out_mutex_);
    ready = wave_out_.Open(device_id, pcm_, &block_event_) == kx::kAudioOk;
    for (int i = 0; ready && i < block_count_; ++i) {
      AudioBlock& block = blocks_[static_cast<size_t>(i)];
      block.codec = decoder_.get();
      block.detector = &detector_;
      block.header.data = reinterpret_cast<uint8_t*>(pcm_area_.get() +
                                                     (static_cast<size_t>(i) + 1) * slice_samples);
      block.header.buffer_length = static_cast<uint32_t>(frame_bytes_);
      block.header.user = &block;
      ready = wave_out_.Prepare(block.header) == kx::kAudioOk;
      // Every block starts free.
      block.header.SetFlag(kx::WaveBlock::kDone);
    }
  }
  // Close takes out_mutex_ itself, so it must run after the scope above has released it.
  if (!ready) {
    Close();
    return false;
  }
  // Set last, with release order, so a thread that sees it true also sees the finished setup.
  opened_.store(true, std::memory_order_release);
  return true;
}

void AudioPlayer::Close() {
  opened_.store(false, std::memory_order_release);
  {
    std::lock_guard lock(out_mutex_);
    if (wave_out_.is_open()) {
      wave_out_.Pause();
      wave_out_.Reset();
      std::this_thread::yield();
      for (int i = 0; i < block_count_; ++i) {
        kx::WaveBlock& header = blocks_[static_cast<size_t>(i)].header;
        // When Open stopped partway, later blocks were never prepared and are skipped.
        if (header.Has(kx::WaveBlock::kPrepared)) wave_out_.Unprepare(header);
      }
      wave_out_.Close();
    }
  }
  // The buffers go only after the device is closed, because the block headers point into pcm_area_
  // and blocks_.
  ring_.Reset(0);
  arrivals_.Reset(0);
  decoder_.reset();
  scratch_.reset();
  pcm_area_.reset();
  blocks_.reset();
  block_count_ = 0;
  counter_ = 0;
  samples_written_.store(0, std::memory_order_release);
  margin_ms_ = 0;
}

int32_t AudioPlayer::QueuedMs() const {
  // Held across both the check and the position query, so Close cannot take the device away in
  // between.
  std::lock_guard lock(out_mutex_);
  if (!opened_.load(std::memory_order_acquire) || !wave_out_.is_open()) return 0;
  const int64_t queued =
      samples_written_.load(std::memory_order_acquire) - wave_out_.PositionSamples();
  if (queued <= 0) return 0;
  // 1920 samples outstanding at 8000 Hz make 240 ms.
  return static_cast<int32_t>(
      std::min<int64_t>(queued * 1000 / pcm_.rate_hz, std::numeric_limits<int32_t>::max()));
}

void AudioPlayer::WriteBlock(AudioBlock& block, int32_t queued_ms) {
  // Advances even if the write below fails, so the next frame goes to the next block.
  ++counter_;
  block.header.ClearFlag(kx::WaveBlock::kDone);
  const std::span<int16_t> samples(reinterpret_cast<int16_t*>(block.header.data),
                                   static_cast<size_t>(frame_bytes_) / 2);
  // Gain is applied in place before the far end is reported, so the echo control receives the
  // samples as the device will play them.
  level_.store(ApplyGainAndLevel(samples, gain()), std::memory_order_relaxed);
  // With 240 ms queued and a 60 ms block, the delay passed is 300 ms, the time until this block
  // has finished playing.
  echo_.PutFarEnd(samples, queued_ms + BlockMs());
  if (wave_out_.Write(block.header) != kx::kAudioOk) {
    // A device that failed takes nothing: the block stays free rather than lost for good.
    block.header.SetFlag(kx::WaveBlock::kDone);
    return;
  }
  samples_written_.fetch_add(frame_bytes_ / pcm_.block_align, std::memory_order_acq_rel);
}

int AudioPlayer::Play(const uint8_t* data, size_t length) {
  if (!opened_.load(std::memory_order_acquire)) return 0;
  const int64_t jitter = arrivals_.Jitter();
  // A negative jitter keeps the previous margin, at first the starting 300 ms. A jitter of 40
  // gives 200.
  if (jitter >= 0) {
    margin_ms_ = static_cast<int32_t>(std::min<int64_t>(jitter * playback::kMarginPerJitter,
                                                        std::numeric_limits<int32_t>::max()));
  }
  const int32_t lmode = settings_.lmode();
  const int32_t target =
      TargetDelayMs(frame_bytes_, static_cast<int32_t>(pcm_.bytes_per_second), margin_ms_, lmode);
  const int32_t queued = QueuedMs();

  // What one packet decodes beyond the scratch buffer is dropped.
  uint8_t* scratch = reinterpret_cast<uint8_t*>(scratch_.get());
  // An empty packet decodes to nothing but still counts as an arrival time and still lets the loop
  // below drain the ring.
  int decoded = data != nullptr && length > 0
                    ? decoder_->Convert(data, length, scratch, playback::kScratchBytes)
                    : 0;
  if (decoded < 0) decoded = 0;

  const uint32_t now = clock_.NowMs();
  const uint32_t since_last_ms = kx::ElapsedMs(now, last_arrival_ms_);
  if (since_last_ms > playback::kArrivalResetMs) arrivals_.Clear();
  last_arrival_ms_ = now;
  // A packet on the heels of the one before it, while a block more than the target is queued,
  // is part of a backlog the path let go at once after a stall: played, it would hold every
  // later one (and the pictures timed against them) that much late.
  const int32_t block_ms = BlockMs();
  // With 60 ms blocks and a 377 ms target, this needs more than 437 ms queued and a packet less
  // than 30 ms after the last.
  const bool backlog = queued > target + block_ms && int64_t{since_last_ms} * 2 < block_ms;
  // The decoded bytes must be in the ring before the loop, which reuses the start of scratch as
  // its frame buffer. A remainder shorter than a frame waits for the next packet.
  ring_.Push(std::span<const uint8_t>(scratch, static_cast<size_t>(decoded)));

  const int64_t skip = lmode != 0 ? playback::kStartSkipFrames : playback::kStartSkipFramesSlow;
  const std::span<uint8_t> frame(scratch, static_cast<size_t>(frame_bytes_));
  while (ring_.Used() >= frame_bytes_) {
    ring_.Pop(frame);
    if (counter_ < skip) {
      ++counter_;
      continue;
    }
    // Not counted as an arrival either: the burst would make the jitter, and so the target,
    // as long as the stall was.
    if (backlog) continue;
    AudioBlock& block = blocks_[static_cast<size_t>(counter_ % block_count_)];
    if (!block.header.Has(kx::WaveBlock::kDone)) return 0;
    std::memcpy(block.header.data, frame.data(), frame.size());
    block.voice = detector_.Decide(frame) ? 1 : 0;
    arrivals_.Push(static_cast<int32_t>(now));
    // A silent frame is dropped only above the target, over 300 ms after the last drop and over
    // 2000 ms after the last noise fill. As now is fixed for the packet, at most one goes per
    // call. The block keeps its done flag and counter_ stands still, so the next frame overwrites
    // it.
    if (block.voice == 0 && queued > target &&
        kx::ElapsedMs(now, last_drop_ms_) > playback::kDropSpacingMs &&
        kx::ElapsedMs(now, last_fill_ms_) > playback::kDropAfterFillMs) {
      last_drop_ms_ = now;
      continue;
    }
    WriteBlock(block, queued);
  }
  return 1;
}

int AudioPlayer::queued_blocks() const {
  int queued = 0;
  for (int i = 0; i < block_count_; ++i) {
    if (blocks_[static_cast<size_t>(i)].header.Has(kx::WaveBlock::kInQueue)) ++queued;
  }
  return queued;
}

void AudioPlayer::Fill() {
  // A zero counter means no frame has been taken since Open, so no noise is played ahead of the
  // stream.
  if (!opened_.load(std::memory_order_acquire) || counter_ == 0) return;
  const int queued_blocks_now = queued_blocks();
  const uint32_t now = clock_.NowMs();
  if (queued_blocks_now > 1) return;
  if (kx::ElapsedMs(now, last_arrival_ms_) > playback::kFillStopMs) return;
  const int64_t block_duration = int64_t{frame_bytes_} * 1000 / pcm_.bytes_per_second;
  // With one block still queued, noise is added early only if the margin covers a block: for 60 ms
  // blocks, a margin of 300 fills now and one of 40 waits for an empty queue.
  if (queued_blocks_now == 1 && margin_ms_ < block_duration) return;

  const int32_t queued = QueuedMs();
  const std::span<int16_t> noise(scratch_.get(), static_cast<size_t>(frame_bytes_) / 2);
  detector_.comfort_noise().Generate(noise);
  AudioBlock& block = blocks_[static_cast<size_t>(counter_ % block_count_)];
  if (!block.header.Has(kx::WaveBlock::kDone)) return;
  std::memcpy(block.header.data, noise.data(), static_cast<size_t>(frame_bytes_));
  block.voice = detector_.Decide(
                    std::span<const uint8_t>(block.header.data, static_cast<size_t>(frame_bytes_)))
                    ? 1
                    : 0;
  WriteBlock(block, queued);
  // Also holds off Play's dropping of silent frames for the next 2000 ms, so a queue that just ran
  // low is not shortened again.
  last_fill_ms_ = now;
}

}  // namespace morvelta
