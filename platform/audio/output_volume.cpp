/*
 * Scales PCM by a 16-bit gain per channel, working in place on the output after copying the input
 * there, so bytes behind the last whole frame stay as copied.
 */
#include "platform/audio/output_volume.h"

#include <cstring>

namespace kx {
namespace {

constexpr int32_t kUnity = 0xFFFF;

int32_t Scale(int32_t sample, int32_t gain) {
  // Toward zero, so that a gain below unity never raises a sample's magnitude.
  return static_cast<int32_t>(static_cast<int64_t>(sample) * gain / kUnity);
}

}  // namespace

void ApplyOutputVolume(const WaveFormat& format, uint32_t volume, const uint8_t* in, uint8_t* out,
                       size_t bytes) {
  if (in != out) std::memmove(out, in, bytes);
  const int32_t gains[2] = {static_cast<int32_t>(volume & 0xFFFF),
                            static_cast<int32_t>(volume >> 16)};
  // Mono ignores the high half: 0x0000FFFF leaves mono unchanged but silences the second channel
  // of stereo.
  if (gains[0] == kUnity && (format.channels == 1 || gains[1] == kUnity)) return;
  const size_t sample_bytes = format.bits == 8 ? 1 : 2;
  const size_t channels = format.channels == 2 ? 2 : 1;
  const size_t frames = bytes / (sample_bytes * channels);
  for (size_t f = 0; f < frames; ++f) {
    for (size_t c = 0; c < channels; ++c) {
      uint8_t* p = out + (f * channels + c) * sample_bytes;
      // 8-bit samples are unsigned around 128: 192 at gain 0x8000 is 64 above the middle, scales
      // to 32 and is stored as 160.
      if (sample_bytes == 1) {
        *p = static_cast<uint8_t>(Scale(static_cast<int32_t>(*p) - 128, gains[c]) + 128);
      } else {
        int16_t s;
        std::memcpy(&s, p, 2);
        s = static_cast<int16_t>(Scale(s, gains[c]));
        std::memcpy(p, &s, 2);
      }
    }
  }
}

}  // namespace kx
