/*
 * Plays audio blocks through a backend stream that lives from Open to Close. Write marks a
 * prepared block as queued and hands it to the stream, which returns it through BlockDone for the
 * callback and the event. The queued bit is what keeps a block from being written twice or
 * unprepared while the stream holds it.
 */
#include "platform/audio/wave_out.h"

namespace kx {

WaveOut::~WaveOut() { Close(); }

int WaveOut::Open(int device_id, const WaveFormat& format, Event* completion, Callback callback) {
  Close();
  if (device_id < kDefaultAudioDevice) return kAudioBadDeviceId;
  if (!format.IsUsablePcm()) return kAudioBadFormat;
  // Set before the stream exists: a block may come back as soon as it is written.
  completion_ = completion;
  callback_ = std::move(callback);
  format_ = format;
  std::unique_ptr<PlaybackStream> stream;
  const int result = backend_.OpenPlayback(device_id, format, *this, &stream);
  // A success code without a stream counts as a failure too and becomes kAudioError, so kAudioOk
  // means stream_ is set.
  if (result != kAudioOk || stream == nullptr) {
    completion_ = nullptr;
    callback_ = {};
    return result != kAudioOk ? result : kAudioError;
  }
  stream_ = std::move(stream);
  return kAudioOk;
}

int WaveOut::Close() {
  if (stream_ == nullptr) return kAudioInvalidHandle;
  // Queued blocks come back here, so the callback and the event must stay in place until the
  // stream is gone.
  stream_->Reset();
  stream_.reset();
  completion_ = nullptr;
  callback_ = {};
  return kAudioOk;
}

int WaveOut::Prepare(WaveBlock& block) {
  if (stream_ == nullptr) return kAudioInvalidHandle;
  if (block.data == nullptr && block.buffer_length != 0) return kAudioInvalidParam;
  block.SetFlag(WaveBlock::kPrepared);
  return kAudioOk;
}

int WaveOut::Unprepare(WaveBlock& block) {
  if (stream_ == nullptr) return kAudioInvalidHandle;
  if (block.Has(WaveBlock::kInQueue)) return kAudioStillPlaying;
  block.ClearFlag(WaveBlock::kPrepared);
  return kAudioOk;
}

int WaveOut::Write(WaveBlock& block) {
  if (stream_ == nullptr) return kAudioInvalidHandle;
  if (!block.Has(WaveBlock::kPrepared)) return kAudioUnprepared;
  if (block.Has(WaveBlock::kInQueue)) return kAudioStillPlaying;
  block.ClearFlag(WaveBlock::kDone);
  block.SetFlag(WaveBlock::kInQueue);
  const int result = stream_->Write(block);
  // A refused block will not come back through BlockDone, so the bit is undone here to let the
  // caller retry or unprepare it.
  if (result != kAudioOk) block.ClearFlag(WaveBlock::kInQueue);
  return result;
}

int WaveOut::Pause() { return stream_ != nullptr ? stream_->Pause() : kAudioInvalidHandle; }

int WaveOut::Restart() { return stream_ != nullptr ? stream_->Restart() : kAudioInvalidHandle; }

int WaveOut::Reset() { return stream_ != nullptr ? stream_->Reset() : kAudioInvalidHandle; }

int64_t WaveOut::PositionSamples() const {
  return stream_ != nullptr ? stream_->PositionSamples() : 0;
}

uint64_t WaveOut::xruns() const { return stream_ != nullptr ? stream_->xruns() : 0; }

void WaveOut::BlockDone(WaveBlock& block) {
  block.ClearFlag(WaveBlock::kInQueue);
  block.SetFlag(WaveBlock::kDone);
  // The flags are final before the callback sees the block, and the event follows only once the
  // callback has returned.
  if (callback_) callback_(block);
  if (completion_ != nullptr) completion_->Set();
}

}  // namespace kx
