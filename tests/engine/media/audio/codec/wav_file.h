#pragma once

// Minimal WAV writing and reading for the interop tests, written here so that what ffmpeg and
// sox read is checked against a container we built by hand.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace morvelta::test {

struct WavContents {
  uint16_t format_tag = 0;
  uint16_t channels = 0;
  uint32_t rate_hz = 0;
  uint16_t block_align = 0;
  std::vector<uint8_t> data;
};

// 16-bit mono PCM.
std::vector<uint8_t> PcmWav(std::span<const int16_t> samples, uint32_t rate_hz);
// GSM 6.10 in WAV49 blocks: format tag 0x31, 8000 Hz, 1625 bytes/s, block align 65, 0 bits,
// cbSize 2, 320 samples per block, and a fact chunk with the sample count.
std::vector<uint8_t> GsmWav(std::span<const uint8_t> blocks);
// The fmt fields and data chunk; empty when the RIFF structure is broken.
std::optional<WavContents> ParseWav(std::span<const uint8_t> file);

bool WriteFile(const std::string& path, std::span<const uint8_t> bytes);
std::optional<std::vector<uint8_t>> ReadFile(const std::string& path);

}  // namespace morvelta::test
