/*
 * Converts the prefix to and from its wire bytes, and extracts the frame kind from the compressed
 * data behind it.
 */
#include "engine/media/packet/video_frame_prefix.h"

#include "engine/media/packet/media_packet_types.h"

namespace morvelta {

bool WriteVideoFramePrefix(const VideoFramePrefix& prefix, ByteWriter& writer) {
  if (prefix.interval_ms > kMaxFrameIntervalMs) return false;
  uint8_t bytes[kVideoFramePrefixBytes];
  // Both fields are built locally so that `writer` gets them in a single call.
  ByteWriter fixed{std::span<uint8_t>(bytes)};
  fixed.WriteU8(prefix.key ? 1 : 0);
  fixed.WriteU32Le(prefix.interval_ms);
  return writer.WriteBytes(bytes);
}

bool ReadVideoFramePrefix(ByteReader& reader, VideoFramePrefix& out) {
  // Checking for all 5 bytes first keeps the reads below from stopping halfway.
  if (reader.Remaining() < kVideoFramePrefixBytes) return false;
  uint8_t key = 0;
  reader.ReadU8(key);
  reader.ReadU32Le(out.interval_ms);
  out.key = key != 0;
  return true;
}

bool ReadCompressedFrameKind(std::span<const uint8_t> compressed, uint8_t& kind) {
  ByteReader reader(compressed);
  uint16_t word = 0;
  if (!reader.ReadU16Le(word)) return false;
  // A word of 0x6000 gives kind 3.
  kind = static_cast<uint8_t>(word >> 13);
  return true;
}

}  // namespace morvelta
