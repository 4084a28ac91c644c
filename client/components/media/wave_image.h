#pragma once

// WaveImage: the sound of a WAVE file held in memory (a RIFF "WAVE" image): its PCM format and
// its samples. The reader takes the first "fmt " chunk, which must describe PCM the audio layer
// plays (kx::WaveFormat::IsUsablePcm), and the first "data" chunk; every chunk size is checked
// against the image, and a chunk of odd size is followed by one pad byte. Anything else is
// refused.
//
// Threads: plain functions over the caller's bytes; any thread.

#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/audio/wave_format.h"

namespace brisvane {

// Images larger than this are refused (the program's sounds are a few seconds long).
inline constexpr size_t kMaxWaveImageBytes = 64u << 20;

struct WaveImage {
  kx::WaveFormat format;
  // Whole sample frames of the "data" chunk, inside the image that was read.
  std::span<const uint8_t> samples;
};

// False, and *out unchanged, unless `image` holds a usable PCM sound of at least one frame.
bool ReadWaveImage(std::span<const uint8_t> image, WaveImage* out);

}  // namespace brisvane
