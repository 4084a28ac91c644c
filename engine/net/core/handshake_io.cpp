/*
 * Sends or receives one whole handshake on a socket and treats a partial transfer as a failure.
 */
#include "engine/net/core/handshake_io.h"

#include "engine/net/handshake/handshake_constants.h"
#include "engine/net/handshake/handshake_message.h"

namespace morvelta {

bool SendHandshake(Socket& socket, std::span<const uint8_t> handshake, uint32_t* budget_ms) {
  // A header without a body is refused as well, so the size must be 21 to 8212 bytes.
  if (handshake.size() <= kHandshakeHeaderBytes ||
      handshake.size() > kHandshakeHeaderBytes + kMaxHandshakeBodyBytes) {
    return false;
  }
  socket.CreateWriteEvent();
  const int length = static_cast<int>(handshake.size());
  return socket.SendAll(handshake.data(), length, budget_ms, false) == length;
}

bool ReceiveHandshake(Socket& socket, uint32_t* budget_ms, std::vector<uint8_t>& out) {
  socket.CreateReadEvent();
  // The same budget pointer goes into each read, so header and body draw on one allowance instead
  // of getting a full one each.
  const auto read_exact = [&](std::span<uint8_t> into) {
    const int length = static_cast<int>(into.size());
    return socket.ReceiveExact(into.data(), length, budget_ms) == length;
  };
  return ReadHandshake(read_exact, out);
}

}  // namespace morvelta
