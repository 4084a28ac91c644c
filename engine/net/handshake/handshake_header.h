#pragma once

// HandshakeHeader: the 20 bytes that open every raw connection, in either direction.
//   0..15  name, NUL-padded (at most 15 characters, so at least one NUL)
//   16..19 u32 LE: bits 0-4 version | 5-12 header checksum | 13-18 body checksum |
//          19-31 body length - 1
//   20..   body, 1..8192 bytes
// The body checksum samples every third body byte; the header checksum covers the name, the
// version, the body checksum and the length, so a header is sealed body checksum first.
//
// The functions work on a buffer holding the header followed by exactly its body (the form a
// handshake travels and is handed to a handler in). Pure functions; any thread.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "engine/net/handshake/handshake_constants.h"

namespace morvelta {

struct HandshakeHeader {
  std::array<uint8_t, kHandshakeNameBytes> name_bytes{};
  uint8_t version = 0;          // 0..31
  uint8_t header_checksum = 0;  // 8 bits
  uint8_t body_checksum = 0;    // 0..63
  uint16_t body_bytes = 1;      // 1..8192

  // The name up to its first NUL (all 16 bytes when there is none).
  std::string_view Name() const;
};

// 6 bits over the body alone (the sampling offsets count from the start of the header).
uint8_t HandshakeBodyChecksum(std::span<const uint8_t> body);
// 8 bits over the 16 name bytes and the other fields of the packed word.
uint8_t HandshakeHeaderChecksum(std::span<const uint8_t, kHandshakeNameBytes> name_bytes,
                                uint8_t version, uint8_t body_checksum, size_t body_bytes);

// Splits the first 20 bytes into fields without checking them; false when fewer than 20.
bool UnpackHandshakeHeader(std::span<const uint8_t> bytes, HandshakeHeader& out);
// Writes the fields as they are into the first 20 bytes of `out`; false (nothing written) when
// `out` is shorter or a field is out of range.
bool PackHandshakeHeader(const HandshakeHeader& header, std::span<uint8_t> out);

// Computes and stores the body checksum, then the header checksum. False (nothing changed) when
// the buffer is not a header followed by exactly the body its length field gives.
bool SealHandshake(std::span<uint8_t> buffer);

// Recompute and compare. The header check needs only the first 20 bytes; the body check needs
// the header followed by exactly its body.
bool VerifyHandshakeHeader(std::span<const uint8_t> buffer);
bool VerifyHandshakeBody(std::span<const uint8_t> buffer);
bool VerifyHandshake(std::span<const uint8_t> buffer);

// What an acceptor checks in the first 20 bytes before it allocates the body: the header
// checksum, and a name of 1..15 characters ended by a NUL inside the 16 bytes. Bytes after that
// NUL are covered by the checksum but not otherwise read.
bool DecodeHandshakeHeader(std::span<const uint8_t> bytes, HandshakeHeader& out);

}  // namespace morvelta
