#pragma once

// HTTP CONNECT through a proxy (or to a server that tunnels itself), with optional Basic
// credentials. The credentials go out only inside the request; nothing here logs them.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "engine/net/proxy/byte_stream.h"

namespace morvelta {

// "CONNECT host:port HTTP/1.0", then "Proxy-authorization: Basic b64(user:password)" when a
// user is given, then the blank line. False (out untouched) for a host IsSafeProxyHost
// refuses (at most 122 characters), port 0, or a user or password over 255 characters.
bool BuildHttpConnectRequest(std::string_view host, uint16_t port, std::string_view user,
                             std::string_view password, std::string& out);

// The answer a response header gives: it must start with "HTTP/" in any case and be at least
// 12 bytes; " 200" at offset 8 is kProxyConnected, " 407" kProxyNeedsCredentials, anything
// else (401 too) kProxyFailed.
int HttpProxyStatusAnswer(std::span<const uint8_t> header);

// Sends the request and reads the response header (at most 8192 bytes); the bytes after it
// stay in the stream for the tunnel.
int HttpConnectHandshake(ByteStream& stream, std::string_view host, uint16_t port,
                         std::string_view user, std::string_view password, uint32_t* budget_ms);

}  // namespace morvelta
