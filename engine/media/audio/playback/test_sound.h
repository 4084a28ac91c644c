#pragma once

// TestSound: what the test playback plays: the data of a "test.wav" (a canonical 44-byte WAVE
// header, then the sound) or, without a usable file, a built-in 2.5 s tone.
//
// A header counts only when it is RIFF/WAVE with PCM the layer plays (1 or 2 channels, 8 or
// 16 bits, 4,000..192,000 Hz, block align and byte rate agreeing with them). Its length field
// is held to 3,840..524,288 bytes; what the file does not hold of that length plays as
// silence. Any thread.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/audio/wave_format.h"

namespace morvelta {

struct TestWavHeader {
  kx::WaveFormat format;
  uint32_t length = 0;  // held to the bounds
};

struct TestSound {
  kx::WaveFormat format;
  std::vector<uint8_t> data;

  // Reads the first 44 bytes; nothing when they are not a usable header.
  static std::optional<TestWavHeader> ParseHeader(std::span<const uint8_t> header);
  // Nothing when the file cannot be opened or its header is not usable.
  static std::optional<TestSound> Load(const std::string& path);
  // 20,000 samples at 8000 Hz of 10000 x A(t) x S(t): a decaying chord.
  static TestSound Tone();
};

}  // namespace morvelta
