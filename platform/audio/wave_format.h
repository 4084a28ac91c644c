#pragma once

// WaveFormat: the PCM format of a wave device handle, the fields of the 18-byte wave format
// record the system hands around (the extra size is always 0 here). A plain value; any thread.

#include <cstdint>

#include "platform/audio/audio_constants.h"

namespace kx {

struct WaveFormat {
  uint16_t tag = kWaveFormatPcm;
  uint16_t channels = 1;
  uint32_t rate_hz = 8000;
  uint32_t bytes_per_second = 16000;
  uint16_t block_align = 2;
  uint16_t bits = 16;

  // Tag PCM with block align channels x bits / 8 and bytes per second block align x rate.
  static WaveFormat Pcm(uint32_t rate_hz, uint16_t channels = 1, uint16_t bits = 16);

  // PCM the layer can play and record: tag 1, 1 or 2 channels, 8 or 16 bits, a rate of
  // kMinAudioRateHz..kMaxAudioRateHz, and a block align and byte rate that agree with them.
  bool IsUsablePcm() const;

  // Whole frames in `bytes` (a trailing part frame is not counted). 0 for block align 0.
  uint32_t FramesIn(uint32_t bytes) const { return block_align == 0 ? 0 : bytes / block_align; }

  friend bool operator==(const WaveFormat&, const WaveFormat&) = default;
};

}  // namespace kx
