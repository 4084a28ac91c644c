/*
 * Fills in a PCM format's dependent sizes from rate, channels and bits, and checks the same
 * arithmetic on a finished format.
 */
#include "platform/audio/wave_format.h"

namespace kx {

WaveFormat WaveFormat::Pcm(uint32_t rate_hz, uint16_t channels, uint16_t bits) {
  WaveFormat format;
  format.tag = kWaveFormatPcm;
  format.channels = channels;
  format.rate_hz = rate_hz;
  format.bits = bits;
  // 16-bit stereo gives 2 * 16 / 8 = 4 bytes per frame, so 32000 bytes per second at 8000 Hz.
  format.block_align = static_cast<uint16_t>(channels * bits / 8);
  format.bytes_per_second = format.block_align * rate_hz;
  return format;
}

bool WaveFormat::IsUsablePcm() const {
  if (tag != kWaveFormatPcm) return false;
  if (channels != 1 && channels != 2) return false;
  if (bits != 8 && bits != 16) return false;
  if (rate_hz < kMinAudioRateHz || rate_hz > kMaxAudioRateHz) return false;
  if (block_align != channels * bits / 8) return false;
  return bytes_per_second == static_cast<uint32_t>(block_align) * rate_hz;
}

}  // namespace kx
