#pragma once

// SOCKS 5 connect with no authentication or with user name and password (RFC 1928, 1929).
// The target always goes to the proxy as a domain name, also when it is dotted.

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "engine/net/proxy/byte_stream.h"
#include "engine/net/proxy/proxy_constants.h"

namespace morvelta {

// 05 01 M: one method, user name and password (2) when credentials are offered, else none (0).
std::array<uint8_t, 3> BuildSocks5Greeting(bool with_credentials);

// 01 UL user PL password; false (out untouched) when either is longer than 255 characters.
bool BuildSocks5Auth(std::string_view user, std::string_view password, std::vector<uint8_t>& out);

// 05 01 00 03 HL host PP PP; false (out untouched) for a host IsSafeProxyHost refuses.
bool BuildSocks5Connect(std::string_view host, uint16_t port, std::vector<uint8_t>& out);

// Reads the reply to a connect request by its address type (4, 16 or 1 + length address
// bytes, then the port), so that exactly the reply leaves the stream. kProxyConnected when
// the proxy reports success, else kProxyFailed (also for an unknown address type).
int ReadSocks5ConnectReply(ByteStream& stream, uint32_t* budget_ms);

// The whole negotiation: kProxyConnected, kProxyNeedsCredentials (the proxy accepts none of
// the offered methods, or refuses the user name and password) or kProxyFailed. An unsafe host
// or port 0 fails before anything is sent.
int Socks5Handshake(ByteStream& stream, std::string_view host, uint16_t port, std::string_view user,
                    std::string_view password, uint32_t* budget_ms);

}  // namespace morvelta
