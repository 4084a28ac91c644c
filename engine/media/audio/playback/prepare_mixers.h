#pragma once

// PrepareMixers: readies the machine's mixers for a call: mutes the microphone in the
// playback mix, unmutes the speakers, the wave output and the recording input and sets their
// volumes to three quarters, selects the microphone as the recording source and sets its
// volume to three quarters. Every failure only skips the device, line or control it concerns;
// nothing is reported. It changes the machine's mixer: the program runs it once, at its first
// start ("PrepareAudio").
//
// Threads: the caller's; the mixer's device handles stay on it.

#include <cstdint>

#include "platform/audio/mixer.h"

namespace morvelta {

// Flag bits, each one step.
inline constexpr uint32_t kMixerMuteMicrophone = 1;
inline constexpr uint32_t kMixerUnmuteOutputs = 2;
inline constexpr uint32_t kMixerOutputVolumes = 4;
inline constexpr uint32_t kMixerSelectMicrophone = 8;
inline constexpr uint32_t kMixerMicrophoneVolume = 16;
inline constexpr uint32_t kMixerAllSteps = 255;

void PrepareMixers(kx::Mixer& mixer, uint32_t flags);

}  // namespace morvelta
