#include "engine/media/receivers/playout/video_playout_queue.h"

#include <algorithm>
#include <limits>

#include "engine/media/packet/video_frame_prefix.h"

namespace morvelta {
namespace {

// Whether tick `a` comes before tick `b` on the wrapping 32-bit clock.
bool Before(uint32_t a, uint32_t b) { return static_cast<int32_t>(a - b) < 0; }

int32_t SaturateToInt32(int64_t value) {
  return static_cast<int32_t>(std::clamp<int64_t>(value, std::numeric_limits<int32_t>::min(),
                                                  std::numeric_limits<int32_t>::max()));
}

size_t AssemblyBound(VideoDecoder* decoder) {
  // A frame that cannot fit the decoder's input area is refused while it is assembled, so a
  // small stream never holds more than its own frames can need.
  if (decoder != nullptr && decoder->is_open()) return decoder->input().size();
  return kMaxDecoderInputBytes;
}

size_t FrameBytes(const VideoDecoder* decoder) {
  return decoder != nullptr && decoder->is_open() ? decoder->OutputBytes() : 0;
}

}  // namespace

VideoPlayoutQueue::VideoPlayoutQueue(const kx::Clock& clock, VideoPlayoutParts parts)
    : clock_(clock),
      parts_(std::move(parts)),
      has_decoder_(parts_.decoder != nullptr && parts_.decoder->is_open()),
      assembler_(AssemblyBound(parts_.decoder)),
      pool_(FrameBytes(parts_.decoder)),
      max_depth_(
          std::min<uint32_t>(kPlayoutMaxDepth, static_cast<uint32_t>(pool_.Capacity() - 1))) {
  const uint32_t now = clock_.NowMs();
  base_ms_ = now;
  arrivals_.Reset(kArrivalSeriesCapacity);
  arrivals_.Push(0);
  delays_.Reset(kDelaySeriesCapacity);
  slot_buffer_.fill(PlayoutFramePool::kNone);
  display_ms_.fill(now);
  last_arrival_ms_ = now;
  last_display_ms_ = now;
  last_taken_ms_ = now;
  last_trim_ms_ = now;
}

bool VideoPlayoutQueue::Add(std::span<const uint8_t> piece) {
  if (!assembler_.Add(piece)) {
    frames_lost_ = true;
    return Fail();
  }
  if (!has_decoder_) return Succeed();

  const std::span<uint8_t> input = parts_.decoder->input();
  uint32_t length = 0;
  int32_t taken_kind = 0;
  uint32_t interval_ms = 0;
  const int taken = assembler_.Take(input, length, taken_kind, interval_ms);
  if (taken == FrameAssembler::kTakeNotReady) return Succeed();
  if (taken != FrameAssembler::kTakeOk) {
    frames_lost_ = true;
    return Fail();
  }

  // A key frame mends the assembler's stream without a failure: the numbers show the loss.
  const uint8_t number = assembler_.last_frame_number();
  if (number != static_cast<uint8_t>(last_taken_number_ + 1)) frames_lost_ = true;
  last_taken_number_ = number;

  const uint32_t now = clock_.NowMs();
  uint8_t kind = 0;
  const bool key = ReadCompressedFrameKind(input.first(length), kind) && kind == kFrameKindIntra;
  if (DropIfLate(now, interval_ms, key)) return false;

  uint32_t slot = 0;
  int buffer = PlayoutFramePool::kNone;
  {
    std::lock_guard lock(lock_);
    slot = write_ % kPlayoutSlots;
    buffer = slot_buffer_[slot];
    if (buffer == PlayoutFramePool::kNone) {
      buffer = pool_.Acquire();
      if (buffer == PlayoutFramePool::kNone) return Fail();
      slot_buffer_[slot] = buffer;
    }
  }

  // The slot at the write index is the receive thread's alone: no lock while decoding.
  if (parts_.decoder->Decode(length, pool_.Frame(buffer), key) != 0) return Fail();

  const int32_t audio_delay = parts_.audio != nullptr
                                  ? std::max(parts_.audio->QueuedMs(), kMinAudioDelayMs)
                                  : kMinAudioDelayMs;
  bool next = false;
  {
    std::lock_guard lock(lock_);
    next = TimeFrame(slot, now, audio_delay, interval_ms);
    TrimPool(now);
  }
  if (next && parts_.next_frame_changed) parts_.next_frame_changed();
  return Succeed();
}

bool VideoPlayoutQueue::DropIfLate(uint32_t now, uint32_t interval_ms, bool key) {
  // The intervals add up to the peer's own time only from a frame on whose predecessors all
  // came: the first frame, a frame after lost ones and one after the peer paused (its
  // interval is then bounded) start the measure anew.
  if (!lag_known_ || frames_lost_ || interval_ms >= kRestartIntervalMs) {
    lag_known_ = true;
    frames_lost_ = false;
    catching_up_ = false;
    lag_ms_ = 0;
    least_lag_ms_ = 0;
    last_taken_ms_ = now;
    return false;
  }
  const uint32_t silence_ms = kx::ElapsedMs(now, last_taken_ms_);
  lag_ms_ += int64_t{silence_ms} - interval_ms;
  least_lag_ms_ = std::min(least_lag_ms_, lag_ms_);
  last_taken_ms_ = now;
  const bool late = lag_ms_ - least_lag_ms_ > kLateFrameMs;

  if (catching_up_) {
    const bool resync = kx::ElapsedMs(now, catch_up_start_ms_) >= kLateResyncMs;
    if (key && (!late || resync)) {
      // A peer whose frames stay late (its path got slower for good) is taken as it is now.
      if (late) least_lag_ms_ = lag_ms_;
      catching_up_ = false;
      return false;
    }
    if (kx::ElapsedMs(now, last_key_request_ms_) >= kKeyRequestRepeatMs) AskKeyFrame(now);
    return true;
  }
  // The frame that ends a silence is the picture the peer had when its path stopped: it is
  // shown (the queue starts anew from it after a long silence); what queued behind it is not.
  if (!late || silence_ms > kLateFrameMs) return false;
  catching_up_ = true;
  catch_up_start_ms_ = now;
  AskKeyFrame(now);
  return true;
}

void VideoPlayoutQueue::AskKeyFrame(uint32_t now) {
  last_key_request_ms_ = now;
  if (parts_.ask_key_frame) parts_.ask_key_frame();
}

void VideoPlayoutQueue::TrimPool(uint32_t now) {
  most_held_ = std::max(most_held_, pool_.held());
  if (kx::ElapsedMs(now, last_trim_ms_) < kPoolTrimPeriodMs) return;
  // Room for twice what playing held lately: a warm queue whose delay wavers keeps its buffers
  // rather than giving them back and taking them again.
  pool_.Trim(2 * most_held_ + 1);
  most_held_ = pool_.held();
  last_trim_ms_ = now;
}

bool VideoPlayoutQueue::TimeFrame(uint32_t slot, uint32_t now, int32_t audio_delay,
                                  uint32_t interval_ms) {
  // The first frame starts the queue as a restart would: timed from now plus the audio
  // delay, with its arrival at position 0 of the series, so that a stream's first frames are
  // not shown ahead of their audio (the creation time carries no audio delay).
  const bool restart = !started_ || kx::ElapsedMs(now, last_arrival_ms_) > kRestartGapMs ||
                       int64_t{audio_delay} - last_audio_delay_ms_ > kRestartDelayJumpMs ||
                       interval_ms >= kRestartIntervalMs ||
                       kx::ElapsedMs(now, base_ms_) > kMaxTimeBaseSpanMs;
  if (restart) {
    const uint32_t first_slot = 1 % kPlayoutSlots;
    FreeSlotsExcept(slot);
    if (slot != first_slot) {
      slot_buffer_[first_slot] = slot_buffer_[slot];
      slot_buffer_[slot] = PlayoutFramePool::kNone;
    }
    read_ = 1;
    write_ = 1;
    arrivals_.Clear();
    delays_.Clear();
    base_ms_ = now;
    last_display_ms_ = now + static_cast<uint32_t>(audio_delay);
    started_ = true;
  }
  // The peer's interval is used as a time only within the encoder's bound.
  interval_ms = std::min(interval_ms, kRestartIntervalMs);

  last_audio_delay_ms_ = audio_delay;
  last_arrival_ms_ = now;

  int32_t delay = audio_delay;
  delays_.Push(audio_delay);
  int32_t average = 0;
  if (delays_.Average(&average)) delay = average;

  arrivals_.Push(SaturateToInt32(int64_t{kx::ElapsedMs(now, base_ms_)} + delay));

  const uint32_t display = DisplayTime(interval_ms);
  display_ms_[write_ % kPlayoutSlots] = display;
  last_display_ms_ = display;
  const bool next = write_ == read_;
  if (write_ - read_ < max_depth_) ++write_;
  return next;
}

uint32_t VideoPlayoutQueue::DisplayTime(uint32_t interval_ms) const {
  // Relative to the base, so that the wrap of the 32-bit clock cannot bend the sums.
  const int64_t last = static_cast<int32_t>(last_display_ms_ - base_ms_);
  const int64_t interval = interval_ms;
  int64_t display = 0;
  double intercept = 0;
  double slope = 0;
  if (!arrivals_.Fit(&intercept, &slope)) {
    display = write_ == 1 ? last : last + interval;
  } else {
    const int64_t x = static_cast<int64_t>(write_) - 1;
    const auto predicted = static_cast<int64_t>(slope * static_cast<double>(x) + intercept);
    display = (predicted + last + interval - kDisplayLeadMs) / 2;
  }
  display = std::min(display, last + 2 * interval);
  display = std::max(display, last + kMinDisplayStepMs);
  display = std::max(display, last + interval / 2);
  return base_ms_ + static_cast<uint32_t>(display);
}

void VideoPlayoutQueue::PlayDue() {
  std::lock_guard lock(lock_);
  const uint32_t now = clock_.NowMs();
  // A late frame is skipped when the one after it is due as well.
  while (write_ - read_ > 1 && Before(display_ms_[(read_ + 1) % kPlayoutSlots], now)) {
    FreeSlot(read_ % kPlayoutSlots);
    ++read_;
  }
  if (write_ - read_ > 0 && Before(display_ms_[read_ % kPlayoutSlots], now)) {
    const uint32_t slot = read_ % kPlayoutSlots;
    const int buffer = slot_buffer_[slot];
    if (buffer != PlayoutFramePool::kNone && parts_.sink != nullptr) {
      parts_.sink->Show(pool_.Frame(buffer));
    }
    FreeSlot(slot);
    ++read_;
  }
}

std::optional<uint32_t> VideoPlayoutQueue::MsUntilDue() const {
  std::lock_guard lock(lock_);
  if (write_ == read_) return std::nullopt;
  // Due once its display time is before now, so a frame of this very millisecond waits one.
  const int32_t ahead = static_cast<int32_t>(display_ms_[read_ % kPlayoutSlots] - clock_.NowMs());
  return ahead < 0 ? 0 : static_cast<uint32_t>(ahead) + 1;
}

void VideoPlayoutQueue::FreeSlot(uint32_t slot) {
  pool_.Release(slot_buffer_[slot]);
  slot_buffer_[slot] = PlayoutFramePool::kNone;
}

void VideoPlayoutQueue::FreeSlotsExcept(uint32_t keep_slot) {
  for (uint32_t slot = 0; slot < kPlayoutSlots; ++slot) {
    if (slot != keep_slot && slot_buffer_[slot] != PlayoutFramePool::kNone) FreeSlot(slot);
  }
}

bool VideoPlayoutQueue::Fail() {
  const uint32_t now = clock_.NowMs();
  if (!failing_ || kx::ElapsedMs(now, last_key_request_ms_) >= kKeyRequestRepeatMs) {
    failing_ = true;
    AskKeyFrame(now);
  }
  return false;
}

bool VideoPlayoutQueue::Succeed() {
  failing_ = false;
  return true;
}

uint32_t VideoPlayoutQueue::read_index() const {
  std::lock_guard lock(lock_);
  return read_;
}

uint32_t VideoPlayoutQueue::write_index() const {
  std::lock_guard lock(lock_);
  return write_;
}

uint32_t VideoPlayoutQueue::display_time(uint32_t index) const {
  std::lock_guard lock(lock_);
  return display_ms_[index % kPlayoutSlots];
}

uint32_t VideoPlayoutQueue::last_display_time() const {
  std::lock_guard lock(lock_);
  return last_display_ms_;
}

size_t VideoPlayoutQueue::frames_allocated() const {
  std::lock_guard lock(lock_);
  return pool_.allocated();
}

}  // namespace morvelta
