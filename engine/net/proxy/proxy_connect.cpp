/*
 * Runs the proxy handshakes on a real socket by wrapping it in a stream for the length of one
 * call. SOCKS 4 gets its checks and name lookup here because its handshake takes an address; the
 * other two pass the host on as text.
 */
#include "engine/net/proxy/proxy_connect.h"

#include "engine/net/proxy/http_connect_handshake.h"
#include "engine/net/proxy/http_header.h"
#include "engine/net/proxy/proxy_host.h"
#include "engine/net/proxy/socket_byte_stream.h"
#include "engine/net/proxy/socks4_handshake.h"
#include "engine/net/proxy/socks5_handshake.h"
#include "engine/net/socket/ipv4_address.h"

namespace morvelta {

bool ConnectSocks4(TcpSocket& socket, std::string_view host, uint16_t port, uint32_t* budget_ms) {
  // Tested before the lookup, so a refused name never reaches the resolver.
  if (port == 0 || !IsSafeProxyHost(host, kMaxSocks4HostChars)) return false;
  // The lookup is not given the budget, so its time is not counted there.
  const auto address = ResolveHostAddress(host);
  if (!address) return false;
  SocketByteStream stream(socket);
  return Socks4Handshake(stream, *address, port, budget_ms);
}

int ConnectSocks5(TcpSocket& socket, std::string_view host, uint16_t port, std::string_view user,
                  std::string_view password, uint32_t* budget_ms) {
  SocketByteStream stream(socket);
  return Socks5Handshake(stream, host, port, user, password, budget_ms);
}

int ConnectHttpProxy(TcpSocket& socket, std::string_view host, uint16_t port, std::string_view user,
                     std::string_view password, uint32_t* budget_ms) {
  SocketByteStream stream(socket);
  return HttpConnectHandshake(stream, host, port, user, password, budget_ms);
}

bool ReadHttpHeader(std::span<uint8_t> buffer, Socket& socket, uint32_t* budget_ms,
                    size_t* bytes_read) {
  SocketByteStream stream(socket);
  // The stream argument selects the ByteStream overload, so this does not call itself.
  return ReadHttpHeader(buffer, stream, budget_ms, bytes_read);
}

}  // namespace morvelta
