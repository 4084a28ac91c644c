/*
 * Parses a RIFF image in one pass over its chunks, without copying the samples. Each chunk's size
 * is checked before its body is read, the loop ends once a format and a data chunk are found, in
 * either order, and *out is written after the last check.
 */
#include "client/components/media/wave_image.h"

#include <cstring>
#include <optional>

namespace brisvane {
namespace {

constexpr size_t kChunkHeaderBytes = 8;
constexpr size_t kRiffHeaderBytes = 12;
// Format tag, channels, rate, byte rate, block align, bits.
constexpr size_t kPcmFormatBytes = 16;

uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t Le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}
bool Is(const uint8_t* p, const char (&tag)[5]) { return std::memcmp(p, tag, 4) == 0; }

}  // namespace

bool ReadWaveImage(std::span<const uint8_t> image, WaveImage* out) {
  if (out == nullptr || image.size() < kRiffHeaderBytes || image.size() > kMaxWaveImageBytes) {
    return false;
  }
  const uint8_t* base = image.data();
  if (!Is(base, "RIFF") || !Is(base + 8, "WAVE")) return false;
  const size_t riff_bytes = Le32(base + 4);
  // The RIFF size counts from byte 8 and includes the four bytes of "WAVE"; a 44-byte image may
  // state at most 36, which puts end at 44. From here on at never passes end, so end - at cannot
  // wrap.
  if (riff_bytes < 4 || riff_bytes > image.size() - kChunkHeaderBytes) return false;
  const size_t end = kChunkHeaderBytes + riff_bytes;

  std::optional<kx::WaveFormat> format;
  std::optional<std::span<const uint8_t>> data;
  size_t at = kRiffHeaderBytes;
  while (end - at >= kChunkHeaderBytes && !(format && data)) {
    const uint8_t* chunk = base + at;
    const size_t size = Le32(chunk + 4);
    at += kChunkHeaderBytes;
    if (size > end - at) return false;
    const uint8_t* body = base + at;
    if (Is(chunk, "fmt ") && !format) {
      if (size < kPcmFormatBytes) return false;
      kx::WaveFormat f;
      f.tag = Le16(body);
      f.channels = Le16(body + 2);
      f.rate_hz = Le32(body + 4);
      f.bytes_per_second = Le32(body + 8);
      f.block_align = Le16(body + 12);
      f.bits = Le16(body + 14);
      if (!f.IsUsablePcm()) return false;
      format = f;
    } else if (Is(chunk, "data") && !data) {
      data = std::span<const uint8_t>(body, size);
    }
    at += size;
    // The pad byte after an odd chunk; a missing one at the very end is no harm.
    if (size % 2 != 0 && at < end) ++at;
  }
  if (!format || !data) return false;
  const size_t frames = format->FramesIn(static_cast<uint32_t>(data->size()));
  if (frames == 0) return false;
  out->format = *format;
  // Drops a partial last frame: 10 data bytes at block align 4 give 2 frames, 8 bytes. The span
  // still points into image.
  out->samples = data->first(frames * format->block_align);
  return true;
}

}  // namespace brisvane
