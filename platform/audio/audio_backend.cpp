/*
 * Builds the process's audio backend once and hands out a reference to it: exactly "virtual" in
 * MORVELTA_AUDIO selects the virtual backend, and any other value or none selects ALSA.
 */
#include "platform/audio/audio_backend.h"

#include <cstdlib>
#include <cstring>

#include "platform/audio/alsa_audio_backend.h"
#include "platform/audio/alsa_device_names.h"
#include "platform/audio/virtual_audio_backend.h"
#include "platform/sys/system_clock.h"

namespace kx {
namespace {

std::unique_ptr<AudioBackend> MakeDefault() {
  const char* choice = std::getenv("MORVELTA_AUDIO");
  if (choice != nullptr && std::strcmp(choice, "virtual") == 0) {
    return VirtualAudioBackend::FromEnvironment();
  }
  return std::make_unique<AlsaAudioBackend>(AlsaPcmCalls::Real(),
                                            AlsaDeviceNames::DefaultPatterns(), SystemClock::Get());
}

}  // namespace

AudioBackend& AudioBackend::Default() {
  // Concurrent first callers wait for a single MakeDefault, and later changes to the variable have
  // no effect.
  static const std::unique_ptr<AudioBackend> backend = MakeDefault();
  return *backend;
}

}  // namespace kx
