// The WAVE image reader over any bytes: a sound it takes is PCM the audio layer plays, of whole
// frames, inside the image.
#include <cstddef>
#include <cstdint>
#include <span>

#include "client/components/media/wave_image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  brisvane::WaveImage wave;
  if (!brisvane::ReadWaveImage(std::span<const uint8_t>(data, size), &wave)) return 0;
  if (!wave.format.IsUsablePcm()) __builtin_trap();
  if (wave.samples.empty() || wave.samples.size() % wave.format.block_align != 0) __builtin_trap();
  if (wave.samples.data() < data || wave.samples.data() + wave.samples.size() > data + size) {
    __builtin_trap();
  }
  // Every sample is read, as the player copies them.
  uint8_t sum = 0;
  for (uint8_t byte : wave.samples) sum = static_cast<uint8_t>(sum ^ byte);
  volatile uint8_t sink = sum;
  (void)sink;
  return 0;
}
