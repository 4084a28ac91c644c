#pragma once

// WaveIn: one capture handle of the wave-input interface. Prepared blocks are added and
// filled in order once started; a block comes back with the done bit, its bytes recorded and
// the capture time of its last sample, and the completion event is set.
//
// Threads: one owner thread calls every operation. Blocks come back on the backend's thread.

#include <cstdint>
#include <memory>

#include "platform/audio/audio_backend.h"
#include "platform/audio/audio_stream.h"
#include "platform/audio/wave_block.h"
#include "platform/audio/wave_format.h"
#include "platform/sys/event.h"

namespace kx {

class WaveIn final : private BlockSink {
 public:
  explicit WaveIn(AudioBackend& backend) : backend_(backend) {}
  ~WaveIn() override;
  WaveIn(const WaveIn&) = delete;
  WaveIn& operator=(const WaveIn&) = delete;

  // Device identifier -1 is the default device; stopped after the open. Closes first.
  int Open(int device_id, const WaveFormat& format, Event* completion);
  // Resets (every queued block comes back) and closes. kAudioInvalidHandle when not open.
  int Close();

  int Prepare(WaveBlock& block);
  int Unprepare(WaveBlock& block);
  // The block must be prepared and not queued; its done bit and bytes recorded are cleared.
  int AddBuffer(WaveBlock& block);
  int Start();
  int Stop();
  int Reset();
  uint64_t xruns() const;

  bool is_open() const { return stream_ != nullptr; }
  const WaveFormat& format() const { return format_; }

 private:
  void BlockDone(WaveBlock& block) override;

  AudioBackend& backend_;
  std::unique_ptr<AudioCaptureStream> stream_;
  WaveFormat format_;
  Event* completion_ = nullptr;
};

}  // namespace kx
