#pragma once

// The envelope's bytes, below the TransportEnvelope object: both checksums, sealing, the
// read link's check of the 16-byte fixed part, and the few fields the transport edits in
// place (returned bit, time-to-live).
//
//   0      flags: 0x80 | 0x40 request | 0x20 returned | version (bits 0-4) = 1
//   1      header checksum
//   2..3   u16 LE header length H = 26 + the five string lengths (offset of the body)
//   4      body checksum
//   5..7   u24 LE body length - 1 (body of 1 .. 16 MiB)
//   8..11  u32 LE message id (never 0; 0xFFFFFFFF on control messages)
//   12..15 u32 LE time-to-live ms
//   16..H-1 five counted strings [L][L chars][NUL]: source endpoint, source service, tag,
//          destination endpoint, destination service
//   H..    body (a MessageContainer wire form)
//
// The header checksum reads the returned bit as 0 and skips the time-to-live, so ageing and
// returning keep it valid. The body checksum samples every 16th byte from H while the offset
// is below the body length (not H + body length): peers compute exactly that sum.
//
// Pure functions; any thread. Every function bounds its reads by the span it is given.

#include <cstddef>
#include <cstdint>
#include <span>

namespace morvelta {

// Header length and body length of a buffer's fixed part; false when shorter than 16 bytes.
struct EnvelopeSizes {
  size_t header_bytes = 0;  // H
  size_t body_bytes = 0;    // field + 1
  size_t Total() const { return header_bytes + body_bytes; }
};
bool ReadEnvelopeSizes(std::span<const uint8_t> buffer, EnvelopeSizes& out);

// Over bytes 0 .. H-1 (H from the buffer); false when the buffer is shorter than H or 16.
bool EnvelopeHeaderChecksum(std::span<const uint8_t> buffer, uint8_t& out);
// Over the body as placed in the buffer; false when the buffer is not H + body bytes long.
bool EnvelopeBodyChecksum(std::span<const uint8_t> buffer, uint8_t& out);

// Stores the body checksum, then the header checksum (which covers it). False (nothing
// written) when the buffer is not exactly H + body bytes.
bool SealEnvelope(std::span<uint8_t> buffer);

// What a read link checks in the first 16 bytes before it allocates the rest: bit 7, non-zero
// version bits, 21 < H <= 1301. On success `total` is H + body length.
bool CheckEnvelopeFixedPart(std::span<const uint8_t> fixed, size_t& total);

// Fields edited in place by the transport; the buffer must hold the fixed part (unchecked
// calls on shorter buffers do nothing and answer 0).
uint32_t EnvelopeTimeToLive(std::span<const uint8_t> buffer);
void SetEnvelopeTimeToLive(std::span<uint8_t> buffer, uint32_t time_to_live_ms);
void SetEnvelopeReturned(std::span<uint8_t> buffer);

}  // namespace morvelta
