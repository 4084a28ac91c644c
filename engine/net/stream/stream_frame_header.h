#pragma once

// StreamFrameHeader: the 8 bytes in front of every media packet on a stream connection
// (little-endian): u16 payload length (0 = keep-alive, at most 65,500), u32 sender millisecond
// clock (receivers ignore it), u8 track (the packet type), u8 checksum of the payload.
//
// Thread safety: plain values and pure functions.

#include <cstdint>
#include <span>

#include "engine/core/wire/byte_reader.h"
#include "engine/core/wire/byte_writer.h"
#include "engine/net/stream/stream_constants.h"

namespace morvelta {

// (172 + payload[0] + payload[234] + payload[468] + ...) mod 256; 172 for an empty payload.
uint8_t StreamFrameChecksum(std::span<const uint8_t> payload);

struct StreamFrameHeader {
  uint16_t payload_length = 0;
  uint32_t clock_ms = 0;
  uint8_t track = 0;
  uint8_t checksum = kStreamFrameChecksumSeed;

  // The header a sender puts in front of `payload`; false when the payload is too long.
  static bool ForPayload(std::span<const uint8_t> payload, uint32_t clock_ms, uint8_t track,
                         StreamFrameHeader& out);

  bool IsKeepAlive() const { return payload_length == 0; }
  // A keep-alive has no payload to sum, so a checksum other than that of an empty payload
  // means the header is damaged.
  bool IsDamagedKeepAlive() const {
    return IsKeepAlive() && checksum != kStreamFrameChecksumSeed;
  }
  // True when `payload` has the announced length and checksum.
  bool Matches(std::span<const uint8_t> payload) const;
};

// False (nothing written) when the length is above 65,500 or the writer is full.
bool WriteStreamFrameHeader(const StreamFrameHeader& header, ByteWriter& writer);
// False, with the reader unmoved, when fewer than 8 bytes remain or the length is above 65,500.
bool ReadStreamFrameHeader(ByteReader& reader, StreamFrameHeader& out);

}  // namespace morvelta
