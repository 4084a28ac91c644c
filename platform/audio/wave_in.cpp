/*
 * Captures audio through a backend stream that Open creates and Close destroys. A block passes
 * through Prepare and AddBuffer and comes back through BlockDone, which the backend reaches
 * because this object is the sink given to OpenCapture. Flag bits in the block record its state,
 * and without a stream the block and transport calls answer kAudioInvalidHandle.
 */
#include "platform/audio/wave_in.h"

namespace kx {

WaveIn::~WaveIn() { Close(); }

int WaveIn::Open(int device_id, const WaveFormat& format, Event* completion) {
  // Runs before the arguments are checked, so even a rejected open ends the previous session.
  Close();
  if (device_id < kDefaultAudioDevice) return kAudioBadDeviceId;
  if (!format.IsUsablePcm()) return kAudioBadFormat;
  completion_ = completion;
  format_ = format;
  std::unique_ptr<AudioCaptureStream> stream;
  const int result = backend_.OpenCapture(device_id, format, *this, &stream);
  if (result != kAudioOk || stream == nullptr) {
    completion_ = nullptr;
    return result != kAudioOk ? result : kAudioError;
  }
  stream_ = std::move(stream);
  return kAudioOk;
}

int WaveIn::Close() {
  if (stream_ == nullptr) return kAudioInvalidHandle;
  // Blocks coming back during this call still signal the event, because completion_ is cleared
  // last.
  stream_->Reset();
  stream_.reset();
  completion_ = nullptr;
  return kAudioOk;
}

int WaveIn::Prepare(WaveBlock& block) {
  if (stream_ == nullptr) return kAudioInvalidHandle;
  if (block.data == nullptr && block.buffer_length != 0) return kAudioInvalidParam;
  block.SetFlag(WaveBlock::kPrepared);
  return kAudioOk;
}

int WaveIn::Unprepare(WaveBlock& block) {
  if (stream_ == nullptr) return kAudioInvalidHandle;
  if (block.Has(WaveBlock::kInQueue)) return kAudioStillPlaying;
  block.ClearFlag(WaveBlock::kPrepared);
  return kAudioOk;
}

int WaveIn::AddBuffer(WaveBlock& block) {
  if (stream_ == nullptr) return kAudioInvalidHandle;
  if (!block.Has(WaveBlock::kPrepared)) return kAudioUnprepared;
  if (block.Has(WaveBlock::kInQueue)) return kAudioStillPlaying;
  block.ClearFlag(WaveBlock::kDone);
  block.bytes_recorded.store(0, std::memory_order_relaxed);
  // Set before the hand-over: the block may come back on the backend's thread before AddBuffer
  // returns, and a bit set afterwards would leave it looking queued.
  block.SetFlag(WaveBlock::kInQueue);
  const int result = stream_->AddBuffer(block);
  if (result != kAudioOk) block.ClearFlag(WaveBlock::kInQueue);
  return result;
}

int WaveIn::Start() { return stream_ != nullptr ? stream_->Start() : kAudioInvalidHandle; }

int WaveIn::Stop() { return stream_ != nullptr ? stream_->Stop() : kAudioInvalidHandle; }

int WaveIn::Reset() { return stream_ != nullptr ? stream_->Reset() : kAudioInvalidHandle; }

uint64_t WaveIn::xruns() const { return stream_ != nullptr ? stream_->xruns() : 0; }

void WaveIn::BlockDone(WaveBlock& block) {
  block.ClearFlag(WaveBlock::kInQueue);
  block.SetFlag(WaveBlock::kDone);
  if (completion_ != nullptr) completion_->Set();
}

}  // namespace kx
