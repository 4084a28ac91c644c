/*
 * Produces the bytes and format for the test playback from one of two sources. Load reads a
 * fixed-size header, has ParseHeader check it and bound the length, then fills a buffer of that
 * length from the file. Tone computes its samples instead and cannot fail for want of a file, so
 * it serves as the fallback.
 */
#include "engine/media/audio/playback/test_sound.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>

#include "engine/core/wire/byte_reader.h"
#include "engine/media/audio/playback/playback_constants.h"

namespace morvelta {
namespace {

// Does no bounds check: the caller must have made sure that four bytes exist at `at`. The array of
// five is four letters and the terminator, which is not compared.
bool Tag(std::span<const uint8_t> bytes, size_t at, const char (&tag)[5]) {
  return std::memcmp(bytes.data() + at, tag, 4) == 0;
}

}  // namespace

std::optional<TestWavHeader> TestSound::ParseHeader(std::span<const uint8_t> header) {
  if (header.size() < playback::kTestHeaderBytes) return std::nullopt;
  if (!Tag(header, 0, "RIFF") || !Tag(header, 8, "WAVE") || !Tag(header, 12, "fmt ")) {
    return std::nullopt;
  }
  ByteReader reader(header.first(playback::kTestHeaderBytes));
  TestWavHeader parsed;
  kx::WaveFormat& f = parsed.format;
  uint32_t length = 0;
  // The format fields start at byte 20 and the data length is at byte 40. Both offsets assume the
  // canonical layout, so extra chunks before the data are not looked for.
  reader.Seek(20);
  reader.ReadU16Le(f.tag);
  reader.ReadU16Le(f.channels);
  reader.ReadU32Le(f.rate_hz);
  reader.ReadU32Le(f.bytes_per_second);
  reader.ReadU16Le(f.block_align);
  reader.ReadU16Le(f.bits);
  reader.Seek(40);
  if (!reader.ReadU32Le(length) || !f.IsUsablePcm()) return std::nullopt;
  // A length outside the bounds is adjusted, not rejected: 100 becomes 3,840. The lower bound also
  // guarantees the player at least one full block.
  parsed.length = std::clamp(length, playback::kTestMinLength, playback::kTestMaxLength);
  return parsed;
}

std::optional<TestSound> TestSound::Load(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  uint8_t header[playback::kTestHeaderBytes] = {};
  in.read(reinterpret_cast<char*>(header), sizeof header);
  if (in.gcount() != static_cast<std::streamsize>(sizeof header)) return std::nullopt;
  const std::optional<TestWavHeader> parsed = ParseHeader(header);
  if (!parsed) return std::nullopt;
  TestSound sound;
  sound.format = parsed->format;
  // Silence where the file holds less than its header says.
  sound.data.assign(parsed->length, parsed->format.bits == 8 ? 0x80 : 0x00);
  // A short read is not an error; the bytes it does not reach keep the silence filled in above.
  in.read(reinterpret_cast<char*>(sound.data.data()), parsed->length);
  return sound;
}

TestSound TestSound::Tone() {
  TestSound sound;
  sound.format = kx::WaveFormat::Pcm(playback::kToneRateHz);
  sound.data.resize(static_cast<size_t>(playback::kToneSamples) * 2);
  for (int i = 0; i < playback::kToneSamples; ++i) {
    const double t = static_cast<double>(i) / playback::kToneRateHz;
    // The loudness starts near 0.66, peaks near 0.92 after about a quarter of a second and settles
    // towards 0.1. The five sine amplitudes below add up to 2.34, so samples stay within about
    // 21,600 and the narrowing to 16 bits cannot wrap.
    const double a = std::exp(-std::pow((t + 0.2) * 1.8, 1.5)) * (4.0 * (t + 0.1) + 0.3) + 0.1;
    const double s = 0.62 * std::sin(2901.36 * t) + 0.39 * std::sin(4019.2 * t) +
                     0.4 * std::sin(1256 * t) + 0.21 * std::sin(6041.36 * t) +
                     0.72 * std::sin(2185.44 * t);
    const auto sample = static_cast<int16_t>(static_cast<int32_t>(10000 * a * s));
    std::memcpy(sound.data.data() + 2 * i, &sample, 2);
  }
  return sound;
}

}  // namespace morvelta
