#pragma once

// WaveOut: one playback handle of the wave-output interface. Blocks are prepared, written one
// by one and come back with the done bit once played (the device position passed their end);
// then the completion event is set and the callback runs. The backend's system volume scales
// what is played.
//
// Threads: one owner thread opens, writes, pauses, resets and closes. PositionSamples may be
// called from any thread while the handle stays open. The callback runs on the backend's
// thread and must not call into this handle.

#include <cstdint>
#include <functional>
#include <memory>

#include "platform/audio/audio_backend.h"
#include "platform/audio/audio_stream.h"
#include "platform/audio/wave_block.h"
#include "platform/audio/wave_format.h"
#include "platform/sys/event.h"

namespace kx {

class WaveOut final : private BlockSink {
 public:
  using Callback = std::function<void(WaveBlock& block)>;

  explicit WaveOut(AudioBackend& backend) : backend_(backend) {}
  ~WaveOut() override;
  WaveOut(const WaveOut&) = delete;
  WaveOut& operator=(const WaveOut&) = delete;

  // Device identifier -1 is the default device. The event (may be null) is set and the
  // callback (may be empty) called for every block that comes back. Closes first.
  int Open(int device_id, const WaveFormat& format, Event* completion, Callback callback = {});
  // Resets (every queued block comes back) and closes. kAudioInvalidHandle when not open.
  int Close();

  int Prepare(WaveBlock& block);
  // kAudioStillPlaying while the block is queued.
  int Unprepare(WaveBlock& block);
  // The block must be prepared and not queued; its done bit is cleared.
  int Write(WaveBlock& block);
  int Pause();
  int Restart();
  int Reset();
  // Samples played since the open or the last Reset; 0 when not open.
  int64_t PositionSamples() const;
  uint64_t xruns() const;

  bool is_open() const { return stream_ != nullptr; }
  const WaveFormat& format() const { return format_; }

 private:
  void BlockDone(WaveBlock& block) override;

  AudioBackend& backend_;
  std::unique_ptr<PlaybackStream> stream_;
  WaveFormat format_;
  Event* completion_ = nullptr;
  Callback callback_;
};

}  // namespace kx
