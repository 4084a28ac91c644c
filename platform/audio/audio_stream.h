#pragma once

// What a backend opens for a wave handle: a playback or capture stream that queues the
// owner's blocks in order and hands each back through the BlockSink when it is done.
//
// A playback block is done when the device position (samples heard) has passed its end; a
// capture block when its last sample was recorded (or at Stop and Reset, partly filled).
// Destroying a stream hands every block still queued back first.
//
// Threads: the handle's owner calls the operations; PositionSamples may come from any thread.
// BlockDone comes from the backend's thread (the ALSA layer thread, or whoever pumps the
// virtual backend) and must not call back into the stream.

#include <cstdint>

#include "platform/audio/wave_block.h"

namespace kx {

class BlockSink {
 public:
  virtual ~BlockSink() = default;
  virtual void BlockDone(WaveBlock& block) = 0;
};

class PlaybackStream {
 public:
  virtual ~PlaybackStream() = default;
  // Queues the block behind the others; kAudioOk or the device's error.
  virtual int Write(WaveBlock& block) = 0;
  // Stops taking samples from the queue; what is queued waits.
  virtual int Pause() = 0;
  virtual int Restart() = 0;
  // Hands every queued block back; position and samples written start again at 0.
  virtual int Reset() = 0;
  // Samples heard since the open (or the last Reset).
  virtual int64_t PositionSamples() = 0;
  // Underruns the device recovered from.
  virtual uint64_t xruns() const { return 0; }
};

class AudioCaptureStream {
 public:
  virtual ~AudioCaptureStream() = default;
  virtual int AddBuffer(WaveBlock& block) = 0;
  virtual int Start() = 0;
  // Stops recording; the partly filled block comes back done, empty ones stay queued.
  virtual int Stop() = 0;
  // Stops and hands every queued block back.
  virtual int Reset() = 0;
  // Overruns the device recovered from.
  virtual uint64_t xruns() const { return 0; }
};

}  // namespace kx
