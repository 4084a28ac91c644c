/*
 * Packs, unpacks, seals and verifies the fixed handshake header. The name fills the first 16 bytes
 * and the other four fields share one little-endian word after it. Sealing unpacks the header,
 * computes both checksums and packs it again; verifying recomputes them from the unpacked fields
 * and compares. Sealing and the body check first require the buffer to match the length in its own
 * word.
 */
#include "engine/net/handshake/handshake_header.h"

#include <algorithm>

namespace morvelta {
namespace {

constexpr size_t kWordOffset = kHandshakeNameBytes;
constexpr uint32_t kBodyChecksumSeed = 202;
constexpr uint32_t kHeaderChecksumSeed = 172;
constexpr size_t kBodySampleStep = 3;

uint32_t ReadU32Le(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

void WriteU32Le(uint32_t value, uint8_t* p) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(value >> (8 * i));
}

// The body length a header's length field gives, or 0 when `buffer` has no whole header.
size_t DeclaredBodyBytes(std::span<const uint8_t> buffer) {
  if (buffer.size() < kHandshakeHeaderBytes) return 0;
  // The shift leaves 13 bits, 0 to 8191, so adding 1 gives 1 to 8192 and leaves 0 free to mean
  // that there is no whole header.
  return (ReadU32Le(buffer.data() + kWordOffset) >> 19) + 1;
}

bool HoldsExactlyItsBody(std::span<const uint8_t> buffer) {
  const size_t body = DeclaredBodyBytes(buffer);
  return body != 0 && buffer.size() == kHandshakeHeaderBytes + body;
}

}  // namespace

// The view points into this header's own name_bytes, so it must not outlive the header.
std::string_view HandshakeHeader::Name() const {
  const auto* begin = reinterpret_cast<const char*>(name_bytes.data());
  const auto nul = std::find(name_bytes.begin(), name_bytes.end(), uint8_t{0});
  return std::string_view(begin, static_cast<size_t>(nul - name_bytes.begin()));
}

// Starts from the seed and, for body bytes 0, 3, 6 and so on, adds the byte and subtracts its
// offset in the whole handshake (20, 23, 26). A body of the single byte 1 gives 202 + 1 - 20 =
// 183, whose low six bits are 55.
uint8_t HandshakeBodyChecksum(std::span<const uint8_t> body) {
  uint32_t c = kBodyChecksumSeed;
  for (size_t k = 0; k < body.size(); k += kBodySampleStep) {
    const size_t offset = kHandshakeHeaderBytes + k;
    // The subtraction may wrap below zero; unsigned arithmetic keeps the low byte right, and the
    // mask keeps only that byte.
    c = (c + body[k] - static_cast<uint32_t>(offset)) & 0xFF;
  }
  return static_cast<uint8_t>(c & 0x3F);
}

// Sums the seed, the fields and all 16 name bytes, padding included, modulo 256. The length enters
// as body_bytes - 1, the value stored in the word, so body_bytes must be at least 1.
uint8_t HandshakeHeaderChecksum(std::span<const uint8_t, kHandshakeNameBytes> name_bytes,
                                uint8_t version, uint8_t body_checksum, size_t body_bytes) {
  uint32_t c =
      kHeaderChecksumSeed + version + body_checksum + static_cast<uint32_t>(body_bytes - 1);
  for (uint8_t b : name_bytes) c += b;
  return static_cast<uint8_t>(c & 0xFF);
}

bool UnpackHandshakeHeader(std::span<const uint8_t> bytes, HandshakeHeader& out) {
  if (bytes.size() < kHandshakeHeaderBytes) return false;
  std::copy_n(bytes.begin(), kHandshakeNameBytes, out.name_bytes.begin());
  const uint32_t word = ReadU32Le(bytes.data() + kWordOffset);
  // The shifts and masks here must mirror PackHandshakeHeader. The word 0x00100001, for example,
  // gives version 1, both checksums 0 and a body length of 2 + 1 = 3.
  out.version = static_cast<uint8_t>(word & 0x1F);
  out.header_checksum = static_cast<uint8_t>((word >> 5) & 0xFF);
  out.body_checksum = static_cast<uint8_t>((word >> 13) & 0x3F);
  out.body_bytes = static_cast<uint16_t>((word >> 19) + 1);
  return true;
}

bool PackHandshakeHeader(const HandshakeHeader& header, std::span<uint8_t> out) {
  // An oversized version or body checksum would spill into the neighbouring bits, and a length of
  // 0 would underflow when 1 is subtracted. The header checksum needs no test because its 8-bit
  // type fits its field exactly.
  if (out.size() < kHandshakeHeaderBytes || header.version > kMaxHandshakeVersion ||
      header.body_checksum > 0x3F || header.body_bytes < kMinHandshakeBodyBytes ||
      header.body_bytes > kMaxHandshakeBodyBytes) {
    return false;
  }
  std::copy(header.name_bytes.begin(), header.name_bytes.end(), out.begin());
  const uint32_t word = static_cast<uint32_t>(header.version) |
                        static_cast<uint32_t>(header.header_checksum) << 5 |
                        static_cast<uint32_t>(header.body_checksum) << 13 |
                        static_cast<uint32_t>(header.body_bytes - 1) << 19;
  WriteU32Le(word, out.data() + kWordOffset);
  return true;
}

// The caller must have written the name, version and length already; only the two checksums are
// replaced.
bool SealHandshake(std::span<uint8_t> buffer) {
  if (!HoldsExactlyItsBody(buffer)) return false;
  HandshakeHeader header;
  UnpackHandshakeHeader(buffer, header);
  // The body checksum comes first because the header checksum includes it; the reverse order would
  // seal a stale value.
  header.body_checksum = HandshakeBodyChecksum(buffer.subspan(kHandshakeHeaderBytes));
  header.header_checksum = HandshakeHeaderChecksum(header.name_bytes, header.version,
                                                   header.body_checksum, header.body_bytes);
  return PackHandshakeHeader(header, buffer);
}

bool VerifyHandshakeHeader(std::span<const uint8_t> buffer) {
  HandshakeHeader header;
  if (!UnpackHandshakeHeader(buffer, header)) return false;
  return HandshakeHeaderChecksum(header.name_bytes, header.version, header.body_checksum,
                                 header.body_bytes) == header.header_checksum;
}

bool VerifyHandshakeBody(std::span<const uint8_t> buffer) {
  // The exact size matters because the checksum runs over everything after the header, so extra or
  // absent bytes could change the result.
  if (!HoldsExactlyItsBody(buffer)) return false;
  HandshakeHeader header;
  UnpackHandshakeHeader(buffer, header);
  return HandshakeBodyChecksum(buffer.subspan(kHandshakeHeaderBytes)) == header.body_checksum;
}

bool VerifyHandshake(std::span<const uint8_t> buffer) {
  return VerifyHandshakeHeader(buffer) && VerifyHandshakeBody(buffer);
}

bool DecodeHandshakeHeader(std::span<const uint8_t> bytes, HandshakeHeader& out) {
  HandshakeHeader header;
  if (!VerifyHandshakeHeader(bytes) || !UnpackHandshakeHeader(bytes, header)) return false;
  // A name without any NUL counts as 16 characters and is refused by the upper limit; a leading
  // NUL gives 0. The result is copied out only after both tests pass.
  const size_t name_chars = header.Name().size();
  if (name_chars == 0 || name_chars > kMaxHandshakeNameChars) return false;
  out = header;
  return true;
}

}  // namespace morvelta
