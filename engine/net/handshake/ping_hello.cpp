/*
 * Builds and parses ping hellos, whose body is a single counted name, and wraps that body in a
 * sealed handshake for sending.
 */
#include "engine/net/handshake/ping_hello.h"

#include "engine/net/handshake/counted_text.h"
#include "engine/net/handshake/handshake_constants.h"
#include "engine/net/handshake/handshake_message.h"

namespace morvelta {

bool BuildPingHelloBody(std::string_view name, std::vector<uint8_t>& out) {
  out.clear();
  return AppendCountedText(name, out);
}

bool BuildPingHello(std::string_view name, std::vector<uint8_t>& out) {
  std::vector<uint8_t> body;
  if (!BuildPingHelloBody(name, body)) {
    out.clear();
    return false;
  }
  return BuildHandshake(kPingHandshakeName, kPingHandshakeVersion, body, out);
}

bool ParsePingHelloBody(std::span<const uint8_t> body, std::string& name) {
  size_t position = 0;
  std::string text;
  // The text must end exactly at the body's end; the local string keeps the caller's name
  // unchanged when either test fails.
  if (!ReadCountedText(body, position, text) || position != body.size()) return false;
  name = std::move(text);
  return true;
}

}  // namespace morvelta
