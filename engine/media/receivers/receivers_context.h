#pragma once

// What the root hands the receivers when it makes them: the clock, the process's settings (the
// media tap, the renderers' and players' settings), the audio backend with the echo control
// the players feed, and the random source of their comfort noise.

#include "engine/core/process/echo_control_interface.h"
#include "engine/core/process/process_settings.h"
#include "platform/sys/clock.h"
#include "platform/sys/random.h"

namespace kx {
class AudioBackend;
}  // namespace kx

namespace morvelta {

struct ReceiversContext {
  kx::Clock& clock;
  ProcessSettings& settings;
  kx::AudioBackend& audio;
  EchoControlInterface& echo;
  kx::Random& random;
};

}  // namespace morvelta
