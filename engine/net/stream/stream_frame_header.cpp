/*
 * Computes the payload checksum and converts the 8-byte header between its fields and its wire
 * form. Writing and reading refuse the same overlong lengths, and both go through a local copy, so
 * a refused header never reaches the caller's output.
 */
#include "engine/net/stream/stream_frame_header.h"

namespace morvelta {

uint8_t StreamFrameChecksum(std::span<const uint8_t> payload) {
  uint32_t sum = kStreamFrameChecksumSeed;
  // A 500-byte payload of ones adds bytes 0, 234 and 468, giving 172 + 3 = 175.
  for (size_t i = 0; i < payload.size(); i += kStreamFrameChecksumStride) sum += payload[i];
  // The cast keeps the low 8 bits: a sum of 300 becomes 44.
  return static_cast<uint8_t>(sum);
}

bool StreamFrameHeader::ForPayload(std::span<const uint8_t> payload, uint32_t clock_ms,
                                   uint8_t track, StreamFrameHeader& out) {
  // Must come before the cast to 16 bits, where a size of 65,536 would turn into 0, the length of
  // a keep-alive.
  if (payload.size() > kMaxStreamPayloadBytes) return false;
  out.payload_length = static_cast<uint16_t>(payload.size());
  out.clock_ms = clock_ms;
  out.track = track;
  out.checksum = StreamFrameChecksum(payload);
  return true;
}

bool StreamFrameHeader::Matches(std::span<const uint8_t> payload) const {
  return payload.size() == payload_length && StreamFrameChecksum(payload) == checksum;
}

bool WriteStreamFrameHeader(const StreamFrameHeader& header, ByteWriter& writer) {
  if (header.payload_length > kMaxStreamPayloadBytes) return false;
  uint8_t bytes[kStreamFrameHeaderBytes];
  ByteWriter fixed{std::span<uint8_t>(bytes)};
  fixed.WriteU16Le(header.payload_length);
  fixed.WriteU32Le(header.clock_ms);
  fixed.WriteU8(header.track);
  fixed.WriteU8(header.checksum);
  return writer.WriteBytes(bytes);
}

bool ReadStreamFrameHeader(ByteReader& reader, StreamFrameHeader& out) {
  const size_t start = reader.Position();
  StreamFrameHeader header;
  if (!reader.ReadU16Le(header.payload_length) || !reader.ReadU32Le(header.clock_ms) ||
      !reader.ReadU8(header.track) || !reader.ReadU8(header.checksum) ||
      header.payload_length > kMaxStreamPayloadBytes) {
    reader.Seek(start);
    return false;
  }
  out = header;
  return true;
}

}  // namespace morvelta
