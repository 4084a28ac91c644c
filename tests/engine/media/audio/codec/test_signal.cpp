/*
 * Builds a repeatable test signal, converts it between 16-bit samples and bytes, and measures how
 * far a decoded copy strays from its reference. A codec test can take a signal through ToBytes
 * into an encoder, bring the decoder's output back through ToSamples and compare both with SnrDb.
 * The functions keep no state between calls.
 */
#include "tests/engine/media/audio/codec/test_signal.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>

namespace morvelta::test {

std::vector<int16_t> VoicedSignal(size_t samples, uint32_t rate_hz) {
  constexpr double kTwoPi = 2 * std::numbers::pi;
  std::vector<int16_t> out(samples);
  double phase = 0;
  for (size_t i = 0; i < samples; ++i) {
    const double t = static_cast<double>(i) / rate_hz;
    const double f0 = 120 + 15 * std::sin(kTwoPi * 0.7 * t);
    // Summing the phase keeps the wave continuous while f0 glides.
    phase += kTwoPi * f0 / rate_hz;
    double value = 0;
    // Harmonics stop 200 Hz below half the rate to avoid aliasing: at 8000 Hz and f0 = 120 the
    // last is k = 31, 3720 Hz.
    for (int k = 1; k * f0 < rate_hz / 2.0 - 200; ++k) {
      const double f = k * f0;
      // Formant-like peaks near 700 Hz and 1200 Hz over a falling slope.
      const double shape = 1.0 / k + 0.8 * std::exp(-std::pow((f - 700) / 150, 2)) +
                           0.5 * std::exp(-std::pow((f - 1200) / 200, 2));
      value += shape * std::sin(k * phase);
    }
    const double envelope = 0.6 + 0.4 * std::sin(kTwoPi * 3 * t);
    // Clamped before the cast, because converting an out-of-range double is undefined.
    out[i] = static_cast<int16_t>(std::clamp(value * envelope * 4000, -32768.0, 32767.0));
  }
  return out;
}

std::vector<uint8_t> ToBytes(std::span<const int16_t> samples) {
  std::vector<uint8_t> bytes(samples.size() * 2);
  for (size_t i = 0; i < samples.size(); ++i) {
    const auto value = static_cast<uint16_t>(samples[i]);
    // Low byte first on any host: -2 becomes FE FF.
    bytes[2 * i] = static_cast<uint8_t>(value & 0xFF);
    bytes[2 * i + 1] = static_cast<uint8_t>(value >> 8);
  }
  return bytes;
}

std::vector<int16_t> ToSamples(std::span<const uint8_t> bytes) {
  // An odd last byte is dropped.
  std::vector<int16_t> samples(bytes.size() / 2);
  for (size_t i = 0; i < samples.size(); ++i) {
    samples[i] = static_cast<int16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8);
  }
  return samples;
}

double SnrDb(std::span<const int16_t> reference, std::span<const int16_t> decoded, size_t skip) {
  const size_t n = std::min(reference.size(), decoded.size());
  double signal = 0;
  double noise = 0;
  for (size_t i = skip; i < n; ++i) {
    const double r = reference[i];
    const double d = r - decoded[i];
    signal += r * r;
    noise += d * d;
  }
  // Also the result when `skip` leaves nothing to compare.
  if (noise == 0) return std::numeric_limits<double>::infinity();
  return 10 * std::log10(signal / noise);
}

}  // namespace morvelta::test
