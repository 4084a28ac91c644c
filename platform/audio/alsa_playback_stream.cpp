/*
 * Plays queued blocks by keeping three frame counts on one timeline: written_ for what the owner
 * has queued, handed_ for what ALSA has taken and position_ for what has been played. Run carries
 * out a pending command, refreshes the position, returns the blocks that have ended, then hands
 * over a piece or sleeps. The mutex guards the queue and the counts, and is released while the
 * device is queried, written to or commanded, so that the owner can go on writing.
 */
#include "platform/audio/alsa_playback_stream.h"

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "platform/audio/output_volume.h"

namespace kx {
namespace {

// The layer thread looks at the position at least this often while blocks are queued.
constexpr int64_t kMaxPollMs = 10;

}  // namespace

AlsaPlaybackStream::AlsaPlaybackStream(const AlsaPcmCalls& calls, snd_pcm_t* pcm,
                                       const WaveFormat& format, snd_pcm_uframes_t period_frames,
                                       AudioBackend& backend, BlockSink& sink)
    : calls_(calls),
      pcm_(pcm),
      format_(format),
      period_frames_(std::max<snd_pcm_uframes_t>(period_frames, 1)),
      backend_(backend),
      sink_(sink) {
  // Holds one period, the largest piece HandNext sends. The period is at least one frame, so a
  // piece is never empty.
  scratch_.resize(period_frames_ * format_.block_align);
}

AlsaPlaybackStream::~AlsaPlaybackStream() {
  // The reset returns the blocks, the stop ends Run, and the PCM is closed only after the join,
  // when the thread can no longer use it. Without a running thread no command would be carried
  // out, so the blocks are returned directly.
  if (layer_.running()) {
    Ask(Command::kReset);
    Ask(Command::kStop);
    layer_.Join();
  } else {
    ReturnAll();
  }
  if (pcm_ != nullptr) calls_.close(pcm_);
}

bool AlsaPlaybackStream::StartThread() {
  return layer_.Start([this] { Run(); });
}

int AlsaPlaybackStream::Write(WaveBlock& block) {
  std::lock_guard lock(layer_.mutex());
  // A refused block is not queued, so it does not come back through BlockDone.
  if (failed_) return kAudioError;
  if (queue_.empty()) head_start_ = written_;
  queue_.Push(block);
  // A null handing_ means that everything queued earlier has gone to ALSA. Otherwise HandNext
  // reaches this block later through the next links.
  if (handing_ == nullptr) {
    handing_ = &block;
    handing_start_ = written_;
    handing_offset_ = 0;
  }
  written_ += FramesOf(block);
  layer_.cv().notify_all();
  return kAudioOk;
}

int AlsaPlaybackStream::Pause() { return Ask(Command::kPause); }

int AlsaPlaybackStream::Restart() { return Ask(Command::kRestart); }

int AlsaPlaybackStream::Reset() { return Ask(Command::kReset); }

int AlsaPlaybackStream::Ask(Command command) {
  const auto lock = layer_.Ask(command);
  if (!lock.owns_lock()) return kAudioError;
  // A failed stream still accepts reset and stop, but reports an error for pause and restart.
  return failed_ && command != Command::kReset && command != Command::kStop ? kAudioError
                                                                            : kAudioOk;
}

void AlsaPlaybackStream::ReturnAll() {
  queue_.DrainTo([this](WaveBlock& block) { sink_.BlockDone(block); });
  handing_ = nullptr;
  head_start_ = written_ = handing_start_ = handing_offset_ = handed_ = 0;
  position_.store(0, std::memory_order_release);
}

void AlsaPlaybackStream::Fail() {
  // The device is gone or broken: close it, so that nothing waits on it, and give every block
  // back; the position stays where it was.
  failed_ = true;
  if (pcm_ != nullptr) {
    calls_.close(pcm_);
    pcm_ = nullptr;
  }
  const int64_t position = position_.load(std::memory_order_relaxed);
  ReturnAll();
  position_.store(position, std::memory_order_release);
}

void AlsaPlaybackStream::UpdatePosition(std::unique_lock<std::mutex>& lock) {
  if (pcm_ == nullptr || handed_ == 0) return;
  snd_pcm_sframes_t delay = 0;
  snd_pcm_t* pcm = pcm_;
  const int err = WithoutLock(lock, [&] {
    const int asked = calls_.delay(pcm, &delay);
    if (asked != -EPIPE) return asked;
    // Ran dry: everything handed over has been played.
    xruns_.fetch_add(1, std::memory_order_relaxed);
    delay = 0;
    return calls_.recover(pcm, asked, 1);
  });
  if (err < 0) {
    Fail();
    return;
  }
  const int64_t current = position_.load(std::memory_order_relaxed);
  // With 4410 frames handed over and a delay of 1000, 3410 have been played. The clamp keeps the
  // result between 0 and handed_.
  const int64_t played = handed_ - std::clamp<int64_t>(delay, 0, handed_);
  // Never backwards: a device that reports more delay than before has not un-played anything.
  position_.store(std::max(current, played), std::memory_order_release);
}

void AlsaPlaybackStream::CompleteBlocks() {
  const int64_t position = position_.load(std::memory_order_relaxed);
  // The block being handed over stays queued, since HandNext still reads its data. With blocks of
  // 1000 and 500 frames and position 1200, the first ends at 1000 and is returned, while the
  // second ends at 1500 and waits.
  while (!queue_.empty() && queue_.front() != handing_) {
    const int64_t end = head_start_ + FramesOf(*queue_.front());
    if (end > position) break;
    WaveBlock* done = queue_.Pop();
    head_start_ = end;
    // Called with the layer mutex held, so a sink must not call Write from here: that takes the
    // same mutex.
    sink_.BlockDone(*done);
  }
}

// True means go round the loop again at once, also after a retry or an error; false means there is
// nothing to hand over now.
bool AlsaPlaybackStream::HandNext(std::unique_lock<std::mutex>& lock) {
  if (paused_ || pcm_ == nullptr || handing_ == nullptr) return false;
  const int64_t block_frames = FramesOf(*handing_);
  if (block_frames == 0) {
    // Nothing to play: done once the blocks before it are.
    handing_ = handing_->next;
    handing_offset_ = 0;
    return true;
  }
  // About two blocks in ALSA: the next piece goes over while less than a block is left.
  const int64_t in_device = handed_ - position_.load(std::memory_order_relaxed);
  // Tested only before a block's first piece. With blocks of 1000 frames, the second one begins
  // once fewer than 1000 are left in the device.
  if (handing_offset_ == 0 && in_device >= block_frames) return false;
  // A block of 1000 frames with a period of 441 goes over as 441, 441 and 118.
  const int64_t frames =
      std::min<int64_t>(block_frames - handing_offset_, static_cast<int64_t>(period_frames_));
  const size_t bytes = static_cast<size_t>(frames) * format_.block_align;
  ApplyOutputVolume(format_, backend_.OutputVolume().value_or(kFullOutputVolume),
                    handing_->data + handing_offset_ * format_.block_align, scratch_.data(), bytes);
  snd_pcm_t* pcm = pcm_;
  int err = 0;
  // The owner may call Write while the lock is released, but that sets handing_ only when it is
  // null, so the block and its offset still hold afterwards.
  const snd_pcm_sframes_t written = WithoutLock(lock, [&] {
    const snd_pcm_sframes_t put =
        calls_.writei(pcm, scratch_.data(), static_cast<snd_pcm_uframes_t>(frames));
    if (put == -EPIPE) {
      xruns_.fetch_add(1, std::memory_order_relaxed);
      err = calls_.recover(pcm, static_cast<int>(put), 1);
    }
    return put;
  });
  // Nothing has been counted yet, so the same piece is sent again after the recovery.
  if (written == -EPIPE) {
    if (err < 0) Fail();
    return true;
  }
  if (written == -EAGAIN || written == -EINTR) return true;
  if (written < 0) {
    Fail();
    return true;
  }
  // A short write advances only by what ALSA took; the rest follows in the next round.
  handed_ += written;
  handing_offset_ += written;
  if (handing_offset_ >= block_frames) {
    handing_start_ += block_frames;
    handing_offset_ = 0;
    handing_ = handing_->next;
  }
  return true;
}

void AlsaPlaybackStream::Carry(Command command, std::unique_lock<std::mutex>& lock) {
  snd_pcm_t* pcm = pcm_;
  switch (command) {
    case Command::kPause:
      paused_ = true;
      // A device that cannot pause plays out what it holds.
      if (pcm != nullptr) WithoutLock(lock, [&] { return calls_.pause(pcm, 1); });
      break;
    case Command::kRestart:
      if (paused_ && pcm != nullptr) WithoutLock(lock, [&] { return calls_.pause(pcm, 0); });
      paused_ = false;
      break;
    case Command::kReset:
      if (pcm != nullptr) {
        // Drop discards what the device holds, and prepare is needed before it takes frames again.
        WithoutLock(lock, [&] {
          calls_.drop(pcm);
          return calls_.prepare(pcm);
        });
      }
      // A reset does not end a pause: blocks written afterwards wait for Restart.
      paused_ = paused_ && pcm_ != nullptr;
      ReturnAll();
      break;
    case Command::kStop:
    case Command::kNone:
      break;
  }
}

void AlsaPlaybackStream::Run() {
  std::unique_lock lock(layer_.mutex());
  for (;;) {
    if (const Command command = layer_.pending(); command != Command::kNone) {
      Carry(command, lock);
      layer_.Finish();
      if (command == Command::kStop) return;
      continue;
    }
    if (failed_) {
      layer_.cv().wait(lock, [&] { return layer_.pending() != Command::kNone; });
      continue;
    }
    UpdatePosition(lock);
    CompleteBlocks();
    // Only one piece goes over per round, so a command is noticed between two pieces.
    if (HandNext(lock)) continue;
    // Nothing to hand over now: wake when the head block should have been played, or a
    // little later, or when the owner writes or commands.
    int64_t wait_ms = kMaxPollMs;
    if (queue_.empty()) wait_ms = 1000;
    if (!queue_.empty() && !paused_) {
      const int64_t left =
          head_start_ + FramesOf(*queue_.front()) - position_.load(std::memory_order_relaxed);
      // With 220 frames left at 44100 Hz the wait is 4 ms. The lower bound of 1 avoids spinning
      // when a short remainder rounds down to 0.
      wait_ms = std::clamp<int64_t>(left * 1000 / format_.rate_hz, 1, kMaxPollMs);
    }
    const int64_t queued_before = written_;
    layer_.cv().wait_for(lock, std::chrono::milliseconds(wait_ms), [&] {
      return layer_.pending() != Command::kNone || written_ != queued_before;
    });
  }
}

}  // namespace kx
