// The two bytes in front of every VP8 frame the library produces: the frame kind where the
// engine reads it (bits 13..15 of the first LE16) and our codec id. Raw VP8 cannot serve, as its
// key bit is bit 0 of byte 0 and bits 13..15 of its first LE16 belong to a partition size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace kx::xcl {

inline constexpr std::size_t kFrameHeaderBytes = 2;
inline constexpr int kFrameKindIntra = 0;
inline constexpr int kFrameKindInter = 1;
inline constexpr int kCodecIdVp8V1 = 1;

struct FrameHeader {
  int kind = kFrameKindIntra;
  int codec_id = kCodecIdVp8V1;
};

void WriteFrameHeader(const FrameHeader& header, std::span<std::uint8_t, kFrameHeaderBytes> out);

// Empty when fewer than two bytes are given.
std::optional<FrameHeader> ReadFrameHeader(std::span<const std::uint8_t> frame);

// Whether a VP8 frame (without our header) claims to be a key frame: bit 0 of byte 0 clear.
bool IsVp8KeyFrame(std::span<const std::uint8_t> vp8_frame);

}  // namespace kx::xcl
