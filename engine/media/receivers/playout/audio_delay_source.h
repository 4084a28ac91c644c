#pragma once

// AudioDelaySource: how much of a peer's audio is queued for playing, which the video of the
// same peer is timed against. The receiver passes its audio player (PlayerAudioDelay); tests
// script the value.
//
// Threads: QueuedMs is called on the receive thread while a frame is added.

#include <cstdint>

namespace morvelta {

class AudioDelaySource {
 public:
  virtual ~AudioDelaySource() = default;
  // Milliseconds of audio handed to the device and not yet played.
  virtual int32_t QueuedMs() const = 0;
};

}  // namespace morvelta
