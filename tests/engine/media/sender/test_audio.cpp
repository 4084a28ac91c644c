/*
 * Hands callers a virtual audio backend as the abstract type, so the concrete header is included
 * only here.
 */
#include "platform/audio/virtual_audio_backend.h"
#include "platform/sys/manual_clock.h"
#include "tests/engine/media/sender/test_backends.h"

namespace morvelta::testing {

std::shared_ptr<kx::AudioBackend> MakeTestAudio(kx::ManualClock& clock, kx::Random& random) {
  return std::make_shared<kx::VirtualAudioBackend>(clock, random);
}

}  // namespace morvelta::testing
