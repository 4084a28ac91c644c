/*
 * Packs an IPv4 target into one fixed-size request, sends it and judges the answer by a single
 * byte, with both transfers drawing on the same time budget.
 */
#include "engine/net/proxy/socks4_handshake.h"

namespace morvelta {

std::array<uint8_t, kSocks4RequestBytes> BuildSocks4Request(uint32_t address, uint16_t port) {
  // Shifting puts the high bytes first on any host: port 1080 (0x0438) becomes 04 38.
  return {kSocks4Version,
          kSocksConnectCommand,
          static_cast<uint8_t>(port >> 8),
          static_cast<uint8_t>(port),
          static_cast<uint8_t>(address >> 24),
          static_cast<uint8_t>(address >> 16),
          static_cast<uint8_t>(address >> 8),
          static_cast<uint8_t>(address),
          0};
}

bool ReadSocks4Reply(ByteStream& stream, uint32_t* budget_ms) {
  std::array<uint8_t, kSocks4ReplyBytes> reply{};
  // All 8 bytes are taken although one decides, so none is left in front of the tunnelled data.
  if (!stream.ReceiveWhole(reply.data(), static_cast<int>(reply.size()), budget_ms)) return false;
  return reply[1] == kSocks4Granted;
}

bool Socks4Handshake(ByteStream& stream, uint32_t address, uint16_t port, uint32_t* budget_ms) {
  if (port == 0) return false;
  const auto request = BuildSocks4Request(address, port);
  if (!stream.SendWhole(request.data(), static_cast<int>(request.size()), budget_ms)) {
    return false;
  }
  return ReadSocks4Reply(stream, budget_ms);
}

}  // namespace morvelta
