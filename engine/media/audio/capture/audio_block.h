#pragma once

// AudioBlock: one recording or playback block: the codec that encodes or decodes it, the
// voice detector (playback), the flags the player and recorder keep, and the wave header the
// device queues.
//
// Threads: owned by one recorder or player; the header's flags are set by the device layer.

#include <cstdint>

#include "engine/media/audio/codec/acm_converter.h"
#include "engine/media/audio/vad/level_detector.h"
#include "platform/audio/wave_block.h"

namespace morvelta {

struct AudioBlock {
  AcmConverter* codec = nullptr;
  LevelDetector* detector = nullptr;
  uint8_t voice = 0;
  uint8_t encoded = 0;
  uint32_t data_length = 0;
  kx::WaveBlock header;
};

}  // namespace morvelta
