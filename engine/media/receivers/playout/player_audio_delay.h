#pragma once

// PlayerAudioDelay: a receiver's audio player as the delay its video is timed against.
//
// Threads: as AudioPlayer::QueuedMs (any thread; it takes the player's output lock).

#include "engine/media/audio/playback/audio_player.h"
#include "engine/media/receivers/playout/audio_delay_source.h"

namespace morvelta {

class PlayerAudioDelay final : public AudioDelaySource {
 public:
  explicit PlayerAudioDelay(const AudioPlayer& player) : player_(player) {}
  int32_t QueuedMs() const override { return player_.QueuedMs(); }

 private:
  const AudioPlayer& player_;
};

}  // namespace morvelta
