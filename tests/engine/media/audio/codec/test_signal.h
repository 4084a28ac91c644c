#pragma once

// Signals and measures shared by the codec tests.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace morvelta::test {

// A voiced, speech-like signal: a 120 Hz pulse-like harmonic series with a slow pitch glide,
// shaped by two formant-like peaks, with a syllable-rate envelope. Deterministic.
std::vector<int16_t> VoicedSignal(size_t samples, uint32_t rate_hz);

std::vector<uint8_t> ToBytes(std::span<const int16_t> samples);
std::vector<int16_t> ToSamples(std::span<const uint8_t> bytes);

// Signal-to-noise ratio of `decoded` against `reference` in dB over their common length,
// skipping the first `skip` samples (codec warm-up).
double SnrDb(std::span<const int16_t> reference, std::span<const int16_t> decoded, size_t skip = 0);

}  // namespace morvelta::test
