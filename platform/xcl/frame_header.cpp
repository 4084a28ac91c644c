/*
 * Packs a frame kind and a codec id into one little-endian 16-bit word, unpacks them again, and
 * reads the key bit of a bare VP8 frame.
 */
#include "platform/xcl/frame_header.h"

namespace kx::xcl {

namespace {
constexpr int kKindShift = 13;
constexpr unsigned kCodecIdMask = 0x1FFF;
}  // namespace

void WriteFrameHeader(const FrameHeader& header, std::span<std::uint8_t, kFrameHeaderBytes> out) {
  // Kind 1 with codec id 1 gives 0x2001, stored as 01 20. The masks keep an oversized id from
  // spilling into the kind bits.
  const unsigned value = (static_cast<unsigned>(header.kind & 7) << kKindShift) |
                         (static_cast<unsigned>(header.codec_id) & kCodecIdMask);
  out[0] = static_cast<std::uint8_t>(value & 0xFF);
  out[1] = static_cast<std::uint8_t>(value >> 8);
}

std::optional<FrameHeader> ReadFrameHeader(std::span<const std::uint8_t> frame) {
  if (frame.size() < kFrameHeaderBytes) return std::nullopt;
  const unsigned value = frame[0] | (static_cast<unsigned>(frame[1]) << 8);
  return FrameHeader{static_cast<int>(value >> kKindShift), static_cast<int>(value & kCodecIdMask)};
}

bool IsVp8KeyFrame(std::span<const std::uint8_t> vp8_frame) {
  return !vp8_frame.empty() && (vp8_frame[0] & 1) == 0;
}

}  // namespace kx::xcl
