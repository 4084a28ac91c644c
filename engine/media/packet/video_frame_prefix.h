#pragma once

// VideoFramePrefix: the 5 bytes the encoder puts in front of each compressed frame before it is
// split (little-endian): u8 key flag (1 when the codec made a key frame), u32 milliseconds since
// the previous frame was handed to the encoder (0..1000). The compressed frame follows; its
// first u16 carries the frame kind in bits 13..15 (0 = intra).
//
// Thread safety: plain values and pure functions.

#include <cstdint>
#include <span>

#include "engine/core/wire/byte_reader.h"
#include "engine/core/wire/byte_writer.h"

namespace morvelta {

inline constexpr size_t kVideoFramePrefixBytes = 5;
inline constexpr uint8_t kFrameKindIntra = 0;

struct VideoFramePrefix {
  bool key = false;
  uint32_t interval_ms = 0;
};

// Writes the key flag as 0 or 1. False (nothing written) when the interval is above 1000 ms
// or the writer is full.
bool WriteVideoFramePrefix(const VideoFramePrefix& prefix, ByteWriter& writer);
// Any non-zero key byte means a key frame, as receivers read it. The interval is returned as
// sent; callers bound it before using it as a time. False (reader unmoved) when short.
bool ReadVideoFramePrefix(ByteReader& reader, VideoFramePrefix& out);

// The frame kind in bits 13..15 of the compressed frame's first LE16; false when shorter
// than 2 bytes.
bool ReadCompressedFrameKind(std::span<const uint8_t> compressed, uint8_t& kind);

}  // namespace morvelta
