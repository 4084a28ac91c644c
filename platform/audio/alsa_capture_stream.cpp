#include "platform/audio/alsa_capture_stream.h"

#include <algorithm>
#include <cerrno>
#include <system_error>

namespace kx {

AlsaCaptureStream::AlsaCaptureStream(const AlsaPcmCalls& calls, snd_pcm_t* pcm,
                                     const WaveFormat& format, snd_pcm_uframes_t period_frames,
                                     Clock& clock, BlockSink& sink)
    : calls_(calls),
      pcm_(pcm),
      format_(format),
      period_frames_(std::max<snd_pcm_uframes_t>(period_frames, 1)),
      clock_(clock),
      sink_(sink) {}

AlsaCaptureStream::~AlsaCaptureStream() {
  if (thread_.joinable()) {
    Ask(Command::kReset);
    Ask(Command::kQuit);
    thread_.join();
  } else {
    ReturnAll();
  }
  if (pcm_ != nullptr) calls_.close(pcm_);
}

bool AlsaCaptureStream::StartThread() {
  try {
    thread_ = std::thread(&AlsaCaptureStream::Run, this);
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

int AlsaCaptureStream::AddBuffer(WaveBlock& block) {
  std::lock_guard lock(mutex_);
  if (failed_) return kAudioError;
  if (queue_.empty()) filled_ = 0;
  queue_.Push(block);
  cv_.notify_all();
  return kAudioOk;
}

int AlsaCaptureStream::Start() { return Ask(Command::kStart); }

int AlsaCaptureStream::Stop() { return Ask(Command::kStop); }

int AlsaCaptureStream::Reset() { return Ask(Command::kReset); }

int AlsaCaptureStream::Ask(Command command) {
  std::unique_lock lock(mutex_);
  if (!thread_.joinable()) return kAudioError;
  cv_.wait(lock, [&] { return command_ == Command::kNone; });
  command_ = command;
  command_done_ = false;
  cv_.notify_all();
  cv_.wait(lock, [&] { return command_done_; });
  return failed_ && command == Command::kStart ? kAudioError : kAudioOk;
}

void AlsaCaptureStream::ReturnAll() {
  queue_.DrainTo([this](WaveBlock& block) { sink_.BlockDone(block); });
  filled_ = 0;
}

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
  if (pcm_ != nullptr) {
    snd_pcm_t* pcm = pcm_;
    lock.unlock();
    if (calls_.delay(pcm, &delay) < 0) delay = 0;
    lock.lock();
  }
  const int64_t now_ms = clock_.Now().count();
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
  const int64_t frames =
      std::min<int64_t>(block_frames - filled_, static_cast<int64_t>(period_frames_));
  uint8_t* into = head->data + filled_ * format_.block_align;
  snd_pcm_t* pcm = pcm_;
  lock.unlock();
  snd_pcm_sframes_t got = calls_.readi(pcm, into, static_cast<snd_pcm_uframes_t>(frames));
  if (got == -EPIPE) {
    xruns_.fetch_add(1, std::memory_order_relaxed);
    int err = calls_.recover(pcm, static_cast<int>(got), 1);
    if (err >= 0) err = calls_.start(pcm);
    lock.lock();
    if (err < 0) Fail();
    return true;
  }
  lock.lock();
  if (got == -EAGAIN || got == -EINTR) return true;
  if (got < 0) {
    Fail();
    return true;
  }
  filled_ += got;
  if (filled_ >= block_frames) CompleteHead(lock, block_frames);
  return true;
}

void AlsaCaptureStream::StopLocked(std::unique_lock<std::mutex>& lock) {
  if (running_ && pcm_ != nullptr) {
    snd_pcm_t* pcm = pcm_;
    lock.unlock();
    calls_.drop(pcm);
    lock.lock();
  }
  running_ = false;
  if (!queue_.empty() && filled_ > 0) CompleteHead(lock, filled_);
}

void AlsaCaptureStream::Run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (command_ != Command::kNone && !command_done_) {
      const Command command = command_;
      switch (command) {
        case Command::kStart:
          if (!running_ && !failed_ && pcm_ != nullptr) {
            snd_pcm_t* pcm = pcm_;
            lock.unlock();
            int err = calls_.prepare(pcm);
            if (err >= 0) err = calls_.start(pcm);
            lock.lock();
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
      command_done_ = true;
      command_ = Command::kNone;
      cv_.notify_all();
      if (command == Command::kQuit) return;
      continue;
    }
    if (ReadPiece(lock)) continue;
    cv_.wait(lock, [&] {
      return (command_ != Command::kNone && !command_done_) ||
             (running_ && !failed_ && !queue_.empty());
    });
  }
}

}  // namespace kx
