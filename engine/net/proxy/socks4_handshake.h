#pragma once

// SOCKS 4 connect (the target is resolved by the caller: SOCKS 4 carries only an IPv4
// address) with an empty user id.

#include <array>
#include <cstdint>

#include "engine/net/proxy/byte_stream.h"
#include "engine/net/proxy/proxy_constants.h"

namespace morvelta {

// 04 01 PP PP AA AA AA AA 00; the address in host byte order, both sent in network order.
std::array<uint8_t, kSocks4RequestBytes> BuildSocks4Request(uint32_t address, uint16_t port);

// Reads exactly the 8-byte reply; true when it grants the connection (second byte 90).
bool ReadSocks4Reply(ByteStream& stream, uint32_t* budget_ms);

// Sends the request and reads the reply; port 0 fails before sending.
bool Socks4Handshake(ByteStream& stream, uint32_t address, uint16_t port, uint32_t* budget_ms);

}  // namespace morvelta
