/*
 * Assembles complete handshakes and reads them back from any byte source. Building checks its
 * input, lays out header and body in one buffer and seals it. Reading takes the header first, lets
 * its checked length size the buffer, then takes the body; the in-memory parser runs the same
 * reader over a span.
 */
#include "engine/net/handshake/handshake_message.h"

#include <algorithm>
#include <array>

namespace morvelta {
namespace {

bool IsPrintableAscii(char c) { return c >= 0x20 && c <= 0x7E; }

}  // namespace

bool BuildHandshake(std::string_view name, uint8_t version, std::span<const uint8_t> body,
                    std::vector<uint8_t>& out) {
  out.clear();
  if (name.empty() || name.size() > kMaxHandshakeNameChars ||
      !std::all_of(name.begin(), name.end(), IsPrintableAscii) || version > kMaxHandshakeVersion ||
      body.size() < kMinHandshakeBodyBytes || body.size() > kMaxHandshakeBodyBytes) {
    return false;
  }
  HandshakeHeader header;
  // The name bytes start zeroed, so those after the name stay NUL; the 15-character limit leaves
  // at least one.
  std::copy(name.begin(), name.end(), header.name_bytes.begin());
  header.version = version;
  header.body_bytes = static_cast<uint16_t>(body.size());
  out.resize(kHandshakeHeaderBytes + body.size());
  // The length must be in the buffer before sealing, since SealHandshake reads it from there. The
  // checks above already meet the packer's ranges.
  PackHandshakeHeader(header, out);
  std::copy(body.begin(), body.end(), out.begin() + kHandshakeHeaderBytes);
  return SealHandshake(out);
}

bool ReadHandshake(const HandshakeReadExact& read_exact, std::vector<uint8_t>& out) {
  // Assigning a new vector, rather than clearing, also lets go of the old buffer's capacity.
  out = std::vector<uint8_t>();
  std::array<uint8_t, kHandshakeHeaderBytes> head{};
  HandshakeHeader header;
  if (!read_exact(head) || !DecodeHandshakeHeader(head, header)) return false;

  // The length field can give no more than 8192 bytes, so this allocation is bounded.
  std::vector<uint8_t> buffer(kHandshakeHeaderBytes + header.body_bytes);
  std::copy(head.begin(), head.end(), buffer.begin());
  if (!read_exact(std::span<uint8_t>(buffer).subspan(kHandshakeHeaderBytes)) ||
      !VerifyHandshakeBody(buffer)) {
    return false;
  }
  out = std::move(buffer);
  return true;
}

bool ParseHandshake(std::span<const uint8_t> bytes, std::vector<uint8_t>& out, size_t& consumed) {
  size_t position = 0;
  const auto from_memory = [&](std::span<uint8_t> into) {
    // Position never passes the end, so the subtraction cannot underflow, and a short source fails
    // without copying part of the request.
    if (bytes.size() - position < into.size()) return false;
    std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(position), into.size(), into.begin());
    position += into.size();
    return true;
  };
  if (!ReadHandshake(from_memory, out)) return false;
  // Set only on success: a 3-byte body gives 23, where the next handshake may start.
  consumed = position;
  return true;
}

// Returns a view into the caller's buffer, which must outlive it.
std::span<const uint8_t> HandshakeBody(std::span<const uint8_t> buffer) {
  if (buffer.size() <= kHandshakeHeaderBytes) return {};
  return buffer.subspan(kHandshakeHeaderBytes);
}

}  // namespace morvelta
