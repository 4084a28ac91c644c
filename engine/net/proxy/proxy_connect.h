#pragma once

// The proxy handshakes on a socket already connected to the proxy. They turn it into a tunnel
// to the target host; every send and receive shares the one budget. After a failure the socket
// is of no further use and the caller deletes it.
//
// Threads: the socket's owner; CloseSocketHandle from another thread wakes them.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "engine/net/proxy/proxy_constants.h"
#include "engine/net/socket/tcp_socket.h"

namespace morvelta {

// SOCKS 4: the host is resolved here (only names IsSafeProxyHost accepts). True when the
// proxy granted the connection.
bool ConnectSocks4(TcpSocket& socket, std::string_view host, uint16_t port, uint32_t* budget_ms);

// SOCKS 5 and HTTP CONNECT: kProxyConnected, kProxyNeedsCredentials or kProxyFailed. An empty
// user offers no credentials; an empty password is sent as such.
int ConnectSocks5(TcpSocket& socket, std::string_view host, uint16_t port, std::string_view user,
                  std::string_view password, uint32_t* budget_ms);
int ConnectHttpProxy(TcpSocket& socket, std::string_view host, uint16_t port, std::string_view user,
                     std::string_view password, uint32_t* budget_ms);

// ReadHttpHeader (http_header.h) on a socket.
bool ReadHttpHeader(std::span<uint8_t> buffer, Socket& socket, uint32_t* budget_ms,
                    size_t* bytes_read);

}  // namespace morvelta
