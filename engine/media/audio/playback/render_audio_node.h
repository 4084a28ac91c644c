#pragma once

// RenderAudioNode: the node "RenderAudio" of a receiver, holding the player of that peer's
// audio. "Volume" set takes the integer's low 16 bits as the player's gain; "AudioQuality"
// get always reads 2.
//
// Threads: commands from the application's thread; the player as AudioPlayer says.

#include "engine/core/node/engine_node.h"
#include "engine/media/audio/playback/audio_player.h"

namespace morvelta {

class RenderAudioNode final : public EngineNode {
 public:
  static constexpr char kNodeName[] = "RenderAudio";
  static constexpr int32_t kAudioQuality = 2;

  RenderAudioNode(EngineNode* receiver, kx::AudioBackend& backend, EchoControlInterface& echo,
                  const ProcessSettings& settings, kx::Clock& clock, kx::Random& random);
  ~RenderAudioNode() override;

  int OnCommand(int op, const char* command, kx::Variant* value) override;

  AudioPlayer& player() { return player_; }

 private:
  AudioPlayer player_;
};

}  // namespace morvelta
