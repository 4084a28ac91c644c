#pragma once

// The system volume as a software gain: the low 16 bits scale the first (or only) channel,
// the high 16 bits the second; 0xFFFF plays samples unchanged, 0 silences them. Applied when
// a block's samples are handed to the device, never to the owner's block.
// Pure functions; any thread.

#include <cstddef>
#include <cstdint>

#include "platform/audio/wave_format.h"

namespace kx {

// Copies `bytes` bytes of PCM in `format` from `in` to `out` (they may be the same buffer),
// scaled by `volume`. A trailing part frame is copied unchanged.
void ApplyOutputVolume(const WaveFormat& format, uint32_t volume, const uint8_t* in, uint8_t* out,
                       size_t bytes);

}  // namespace kx
