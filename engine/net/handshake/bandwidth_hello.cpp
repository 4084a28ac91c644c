/*
 * Converts bandwidth-test hellos and replies between structs and body bytes. Building writes 13
 * fixed bytes and then the counted server name; parsing takes the same steps in the same order, so
 * a layout change must be made on both sides. The full-hello builder wraps that body in a sealed
 * handshake.
 */
#include "engine/net/handshake/bandwidth_hello.h"

#include "engine/core/wire/byte_reader.h"
#include "engine/core/wire/byte_writer.h"
#include "engine/net/handshake/counted_text.h"
#include "engine/net/handshake/handshake_constants.h"
#include "engine/net/handshake/handshake_message.h"

namespace morvelta {

bool BuildBandwidthTestHelloBody(const BandwidthTestHello& hello, std::vector<uint8_t>& out) {
  out.clear();
  if (hello.direction > kBandwidthClientSends) return false;
  ByteWriter writer(out);
  writer.WriteU8(hello.direction);
  writer.WriteU32Le(hello.duration_ms);
  writer.WriteU32Le(hello.packet_bytes);
  writer.WriteU32Le(hello.interval_ms);
  // The name goes straight after the fixed fields: "abc" adds 5 bytes, 18 in all. A refusal here
  // must clear the 13 bytes already written.
  if (!AppendCountedText(hello.server, out)) {
    out.clear();
    return false;
  }
  return true;
}

bool BuildBandwidthTestHello(const BandwidthTestHello& hello, std::vector<uint8_t>& out) {
  std::vector<uint8_t> body;
  if (!BuildBandwidthTestHelloBody(hello, body)) {
    out.clear();
    return false;
  }
  return BuildHandshake(kBandwidthTestHandshakeName, kBandwidthTestHandshakeVersion, body, out);
}

bool ParseBandwidthTestHelloBody(std::span<const uint8_t> body, BandwidthTestHello& out) {
  ByteReader reader(body);
  BandwidthTestHello hello;
  if (!reader.ReadU8(hello.direction) || hello.direction > kBandwidthClientSends ||
      !reader.ReadU32Le(hello.duration_ms) || !reader.ReadU32Le(hello.packet_bytes) ||
      !reader.ReadU32Le(hello.interval_ms)) {
    return false;
  }
  // The counted name starts where the fixed fields ended and must finish exactly at the body's
  // end, so trailing bytes are refused. Filling a local first leaves the caller's struct untouched
  // on failure.
  size_t position = reader.Position();
  if (!ReadCountedText(body, position, hello.server) || position != body.size()) return false;
  out = std::move(hello);
  return true;
}

std::vector<uint8_t> BuildBandwidthTestReplyBody(uint8_t result) { return {result}; }

bool ParseBandwidthTestReplyBody(std::span<const uint8_t> body, uint8_t& result) {
  if (body.empty()) return false;
  result = body[0];
  return true;
}

}  // namespace morvelta
