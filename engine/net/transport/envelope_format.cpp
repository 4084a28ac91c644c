/*
 * Reads, checks and edits the envelope's bytes in place, without building an object.
 * ReadEnvelopeSizes is the base: both checksums and the check of the fixed part take their lengths
 * from it. A sender calls SealEnvelope once the header and body are in place; a read link calls
 * CheckEnvelopeFixedPart to learn how much to read.
 */
#include "engine/net/transport/envelope_format.h"

#include "engine/core/wire/byte_reader.h"
#include "engine/core/wire/byte_writer.h"
#include "engine/net/transport/transport_constants.h"

namespace morvelta {

bool ReadEnvelopeSizes(std::span<const uint8_t> buffer, EnvelopeSizes& out) {
  if (buffer.size() < kEnvelopeFixedBytes) return false;
  ByteReader reader(buffer);
  uint16_t header_bytes = 0;
  uint32_t body_word = 0;
  reader.Seek(kEnvelopeHeaderLengthOffset);
  reader.ReadU16Le(header_bytes);
  // The body length is 24 bits; read the word from byte 4 and drop the body checksum.
  reader.Seek(kEnvelopeBodyChecksumOffset);
  reader.ReadU32Le(body_word);
  out.header_bytes = header_bytes;
  // Bytes 4 to 7 of AB 09 00 00 read as 0x000009AB; the shift leaves 9, so the body has 10 bytes.
  out.body_bytes = static_cast<size_t>(body_word >> 8) + 1;
  return true;
}

bool EnvelopeHeaderChecksum(std::span<const uint8_t> buffer, uint8_t& out) {
  EnvelopeSizes sizes;
  if (!ReadEnvelopeSizes(buffer, sizes) || sizes.header_bytes > buffer.size()) return false;
  // The sum begins with the flags and goes on from the length field, so the checksum byte itself
  // is never counted.
  unsigned sum = static_cast<uint8_t>((buffer[kEnvelopeFlagsOffset] & ~kEnvelopeReturnedBit) -
                                      kEnvelopeHeaderChecksumBase);
  for (size_t i = kEnvelopeHeaderLengthOffset; i < sizes.header_bytes; ++i) {
    const bool time_to_live = i >= kEnvelopeTimeToLiveOffset && i < kEnvelopeStringsOffset;
    // Each offset is added too, even where the time-to-live bytes count as 0.
    sum += (time_to_live ? 0u : buffer[i]) + static_cast<unsigned>(i);
  }
  out = static_cast<uint8_t>(sum);
  return true;
}

bool EnvelopeBodyChecksum(std::span<const uint8_t> buffer, uint8_t& out) {
  EnvelopeSizes sizes;
  if (!ReadEnvelopeSizes(buffer, sizes) || buffer.size() != sizes.Total()) return false;
  unsigned sum = kEnvelopeBodyChecksumStart;
  // The bound is the body length, counted from the start of the envelope.
  for (size_t i = sizes.header_bytes; i < sizes.body_bytes; i += kEnvelopeBodySampleStep) {
    sum += buffer[i] + static_cast<unsigned>(i);
  }
  out = static_cast<uint8_t>(sum);
  return true;
}

bool SealEnvelope(std::span<uint8_t> buffer) {
  uint8_t body = 0;
  if (!EnvelopeBodyChecksum(buffer, body)) return false;
  buffer[kEnvelopeBodyChecksumOffset] = body;
  uint8_t header = 0;
  // Cannot fail here, as the body checksum was only given for a buffer of exactly the full length.
  EnvelopeHeaderChecksum(buffer, header);
  buffer[kEnvelopeHeaderChecksumOffset] = header;
  return true;
}

bool CheckEnvelopeFixedPart(std::span<const uint8_t> fixed, size_t& total) {
  EnvelopeSizes sizes;
  if (fixed.size() != kEnvelopeFixedBytes || !ReadEnvelopeSizes(fixed, sizes)) return false;
  const uint8_t flags = fixed[kEnvelopeFlagsOffset];
  if ((flags & kEnvelopeMarkBit) == 0 || (flags & kEnvelopeVersionMask) == 0) return false;
  // Limits what a peer can make the reader allocate: the 24-bit body length allows 16 MiB at most,
  // and this bounds the header.
  if (sizes.header_bytes <= kMinReadHeaderBytesExclusive ||
      sizes.header_bytes > kMaxEnvelopeHeaderBytes) {
    return false;
  }
  total = sizes.Total();
  return true;
}

uint32_t EnvelopeTimeToLive(std::span<const uint8_t> buffer) {
  ByteReader reader(buffer);
  uint32_t value = 0;
  if (!reader.Seek(kEnvelopeTimeToLiveOffset) || !reader.ReadU32Le(value)) return 0;
  return value;
}

void SetEnvelopeTimeToLive(std::span<uint8_t> buffer, uint32_t time_to_live_ms) {
  // Checked before subspan, whose behaviour is undefined when the range lies outside the buffer.
  if (buffer.size() < kEnvelopeFixedBytes) return;
  ByteWriter writer(buffer.subspan(kEnvelopeTimeToLiveOffset, 4));
  writer.WriteU32Le(time_to_live_ms);
}

void SetEnvelopeReturned(std::span<uint8_t> buffer) {
  if (buffer.empty()) return;
  buffer[kEnvelopeFlagsOffset] |= kEnvelopeReturnedBit;
}

}  // namespace morvelta
