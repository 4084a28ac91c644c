#pragma once

// What the root hands the sender when it makes it: the clock, the process's settings (the
// media tap), the camera and audio backends and the echo control its sources use.

#include "engine/core/process/echo_control_interface.h"
#include "engine/core/process/process_settings.h"
#include "platform/sys/clock.h"

// Declared only: the sender's files that use a backend include its header.
namespace kx {
class AudioBackend;
class CaptureBackend;
}  // namespace kx

namespace morvelta {

struct SenderContext {
  const kx::Clock& clock;
  ProcessSettings& settings;
  kx::CaptureBackend& camera;
  kx::AudioBackend& audio;
  EchoControlInterface& echo;
};

}  // namespace morvelta
