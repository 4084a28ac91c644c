/*
 * Records from a PCM into the owner's queued blocks on one layer thread. Control goes from Ask
 * through Run to Carry, and Finish releases the asker; between commands, Run calls ReadPiece,
 * which fills the head block until CompleteHead passes it to the sink. The queue, filled_,
 * running_ and failed_ are shared under the layer mutex, which is released around the blocking PCM
 * calls. StartThread has to succeed first, since without a thread Start, Stop and Reset return
 * kAudioError.
 */
#include "platform/audio/alsa_capture_stream.h"

#include <algorithm>
#include <cerrno>

namespace kx {

// A period of 0 is raised to 1; otherwise each read would ask for no frames and a block would
// never fill.
AlsaCaptureStream::AlsaCaptureStream(const AlsaPcmCalls& calls, snd_pcm_t* pcm,
                                     const WaveFormat& format, snd_pcm_uframes_t period_frames,
                                     Clock& clock, BlockSink& sink)
    : calls_(calls),
      pcm_(pcm),
      format_(format),
      period_frames_(std::max<snd_pcm_uframes_t>(period_frames, 1)),
      clock_(clock),
      sink_(sink) {}

// Reset returns the blocks while the thread still runs, and the PCM is closed after the join, when
// no read can be using it.
AlsaCaptureStream::~AlsaCaptureStream() {
  if (layer_.running()) {
    Reset();
    layer_.Ask(Command::kQuit);
    layer_.Join();
  } else {
    ReturnAll();
  }
  if (pcm_ != nullptr) calls_.close(pcm_);
}

bool AlsaCaptureStream::StartThread() {
  return layer_.Start([this] { Run(); });
}

int AlsaCaptureStream::AddBuffer(WaveBlock& block) {
  std::lock_guard lock(layer_.mutex());
  if (failed_) return kAudioError;
  // filled_ describes the head block, and a block pushed onto an empty queue becomes the head.
  if (queue_.empty()) filled_ = 0;
  queue_.Push(block);
  layer_.cv().notify_all();
  return kAudioOk;
}

int AlsaCaptureStream::Start() {
  // Keeping the returned lock lets failed_ be read before the layer thread can change it again.
  const auto lock = layer_.Ask(Command::kStart);
  return !lock.owns_lock() || failed_ ? kAudioError : kAudioOk;
}

int AlsaCaptureStream::Stop() {
  return layer_.Ask(Command::kStop).owns_lock() ? kAudioOk : kAudioError;
}

int AlsaCaptureStream::Reset() {
  return layer_.Ask(Command::kReset).owns_lock() ? kAudioOk : kAudioError;
}

// BlockDone is called with the layer mutex held when a thread runs, so the sink must not call
// AddBuffer, Start, Stop or Reset from it.
void AlsaCaptureStream::ReturnAll() {
  queue_.DrainTo([this](WaveBlock& block) { sink_.BlockDone(block); });
  filled_ = 0;
}

// Failure is final: failed_ is never cleared, so later AddBuffer and Start calls return
// kAudioError. The head's byte count has to be stored before ReturnAll, which zeroes filled_.
void AlsaCaptureStream::Fail() {
  failed_ = true;
  running_ = false;
  if (pcm_ != nullptr) {
    calls_.close(pcm_);
    pcm_ = nullptr;
  }
  // What was recorded into the head block so far comes back with it.
  if (WaveBlock* head = queue_.front(); head != nullptr) {
    head->bytes_recorded.store(static_cast<uint32_t>(filled_ * format_.block_align),
                               std::memory_order_relaxed);
  }
  ReturnAll();
}

void AlsaCaptureStream::CompleteHead(std::unique_lock<std::mutex>& lock, int64_t frames) {
  WaveBlock* block = queue_.front();
  // The last sample read was taken `delay` frames before the newest one ALSA holds.
  snd_pcm_sframes_t delay = 0;
  // Other threads may queue blocks while the lock is released here, but `block` stays the head
  // because removal happens on this thread.
  if (snd_pcm_t* pcm = pcm_; pcm != nullptr) {
    if (WithoutLock(lock, [&] { return calls_.delay(pcm, &delay); }) < 0) delay = 0;
  }
  const int64_t now_ms = clock_.Now().count();
  // At 8000 Hz, a delay of 400 frames puts the last sample 50 ms before now. A failed delay query
  // counts as 0.
  const int64_t behind_ms = std::max<int64_t>(delay, 0) * 1000 / format_.rate_hz;
  block->capture_ms.store(static_cast<uint32_t>(now_ms - behind_ms), std::memory_order_relaxed);
  block->bytes_recorded.store(static_cast<uint32_t>(frames * format_.block_align),
                              std::memory_order_relaxed);
  queue_.Pop();
  filled_ = 0;
  sink_.BlockDone(*block);
}

bool AlsaCaptureStream::ReadPiece(std::unique_lock<std::mutex>& lock) {
  WaveBlock* head = queue_.front();
  if (!running_ || failed_ || head == nullptr || pcm_ == nullptr) return false;
  const int64_t block_frames = FramesOf(*head);
  if (block_frames == 0) {
    CompleteHead(lock, 0);
    return true;
  }
  // With a period of 160 frames, a 400-frame block is read as 160, 160 and 80. The limit also
  // keeps a waiting command from being held up for longer than one period's read.
  const int64_t frames =
      std::min<int64_t>(block_frames - filled_, static_cast<int64_t>(period_frames_));
  uint8_t* into = head->data + filled_ * format_.block_align;
  snd_pcm_t* pcm = pcm_;
  int err = 0;
  const snd_pcm_sframes_t got = WithoutLock(lock, [&] {
    const snd_pcm_sframes_t read = calls_.readi(pcm, into, static_cast<snd_pcm_uframes_t>(frames));
    if (read == -EPIPE) {
      xruns_.fetch_add(1, std::memory_order_relaxed);
      // Recovery leaves the PCM prepared but not running, hence the explicit start. filled_ is
      // kept, so recording goes on in the same block after the gap.
      err = calls_.recover(pcm, static_cast<int>(read), 1);
      if (err >= 0) err = calls_.start(pcm);
    }
    return read;
  });
  if (got == -EPIPE) {
    if (err < 0) Fail();
    return true;
  }
  if (got == -EAGAIN || got == -EINTR) return true;
  if (got < 0) {
    Fail();
    return true;
  }
  // A read may deliver fewer frames than asked; the next piece continues from here.
  filled_ += got;
  if (filled_ >= block_frames) CompleteHead(lock, block_frames);
  return true;
}

void AlsaCaptureStream::StopLocked(std::unique_lock<std::mutex>& lock) {
  if (snd_pcm_t* pcm = pcm_; running_ && pcm != nullptr) {
    WithoutLock(lock, [&] { return calls_.drop(pcm); });
  }
  running_ = false;
  // A partly filled head goes back with what it holds, while untouched blocks stay queued for the
  // next Start.
  if (!queue_.empty() && filled_ > 0) CompleteHead(lock, filled_);
}

void AlsaCaptureStream::Carry(Command command, std::unique_lock<std::mutex>& lock) {
  switch (command) {
    case Command::kStart:
      // Starting a running stream changes nothing. The prepare is needed because an earlier Stop
      // dropped the PCM, which cannot be started from that state.
      if (snd_pcm_t* pcm = pcm_; !running_ && !failed_ && pcm != nullptr) {
        const int err = WithoutLock(lock, [&] {
          const int prepared = calls_.prepare(pcm);
          return prepared < 0 ? prepared : calls_.start(pcm);
        });
        if (err < 0) {
          Fail();
        } else {
          running_ = true;
        }
      }
      break;
    case Command::kStop:
      StopLocked(lock);
      break;
    case Command::kReset:
      StopLocked(lock);
      ReturnAll();
      break;
    case Command::kQuit:
    case Command::kNone:
      break;
  }
}

void AlsaCaptureStream::Run() {
  std::unique_lock lock(layer_.mutex());
  for (;;) {
    // Commands come before reading, so a long queue cannot delay a Stop. Finish also runs for
    // kQuit, or its asker would wait forever.
    if (const Command command = layer_.pending(); command != Command::kNone) {
      Carry(command, lock);
      layer_.Finish();
      if (command == Command::kQuit) return;
      continue;
    }
    if (ReadPiece(lock)) continue;
    layer_.cv().wait(lock, [&] {
      // Matches the conditions under which ReadPiece has work, so the loop sleeps instead of
      // spinning. pcm_ needs no test, as running_ is false whenever it is null.
      return layer_.pending() != Command::kNone || (running_ && !failed_ && !queue_.empty());
    });
  }
}

}  // namespace kx
