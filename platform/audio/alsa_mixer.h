#pragma once

// AlsaMixer: the mixer model over ALSA's cards: device i is the i-th card ("hw:N"), its lines
// and controls those AlsaMixerMapping makes of the card's simple elements. Values are read
// and written through snd_mixer_selem calls.
//
// Threads: a device handle belongs to the thread that opened it.

#include <memory>

#include "platform/audio/mixer.h"

namespace kx {

class AlsaMixer final : public Mixer {
 public:
  int DeviceCount() override;
  std::unique_ptr<MixerDevice> Open(int index) override;
};

}  // namespace kx
