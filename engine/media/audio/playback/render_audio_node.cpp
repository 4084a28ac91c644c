/*
 * Puts a player behind the node's command interface: OnCommand matches the command name together
 * with the operation, then either passes a gain to the player or answers with a constant. A known
 * name with the wrong operation is reported as an unknown command, not as a bad argument.
 */
#include "engine/media/audio/playback/render_audio_node.h"

#include <string_view>

namespace morvelta {

RenderAudioNode::RenderAudioNode(EngineNode* receiver, kx::AudioBackend& backend,
                                 EchoControlInterface& echo, const ProcessSettings& settings,
                                 kx::Clock& clock, kx::Random& random)
    : EngineNode(kNodeName, receiver, nullptr, /*own_key=*/false),
      player_(backend, echo, settings, clock, random) {}

RenderAudioNode::~RenderAudioNode() { player_.Close(); }

int RenderAudioNode::OnCommand(int op, const char* command, kx::Variant* value) {
  if (command == nullptr) return kNodeUnknownCommand;
  const std::string_view name(command);
  if (name == "Volume" && op == kOpSet) {
    int32_t volume = 0;
    if (value == nullptr || !value->ReadInteger(&volume)) return kNodeBadArgument;
    // The mask wraps instead of clamping: -1 becomes 65535 and 65536 becomes 0.
    player_.set_gain(static_cast<uint32_t>(volume) & 0xFFFF);
    return kNodeDone;
  }
  if (name == "AudioQuality" && op == kOpGet) {
    if (value == nullptr) return kNodeBadArgument;
    value->SetInt(kAudioQuality);
    return kNodeDone;
  }
  return kNodeUnknownCommand;
}

}  // namespace morvelta
