/*
 * Opens the socket of a direct UDP channel, aimed at a broadcast address for the sending kind and
 * at the peer for the other, and gives it to the caller once it is open.
 */
#include "engine/net/stream/direct_udp.h"

#include <optional>
#include <string>

#include "engine/net/socket/local_addresses.h"
#include "engine/net/stream/stream_constants.h"

namespace morvelta {

std::unique_ptr<UdpSocket> OpenDirectUdpSocket(int kind, uint16_t port, std::string_view peer_host,
                                               std::string_view local,
                                               std::string_view classful_broadcast) {
  auto socket = std::make_unique<UdpSocket>();
  bool opened = false;
  if (kind == kSendChannelKind) {
    const std::optional<std::string> interface_broadcast = GetInterfaceBroadcastAddress(local);
    // `to` may view the string inside `interface_broadcast`, so that optional has to live until
    // OpenUdp has returned.
    const std::string_view to =
        interface_broadcast ? std::string_view(*interface_broadcast) : classful_broadcast;
    opened = socket->OpenUdp(local, port, to, port);
  } else {
    opened = socket->OpenUdpOnAnyAddress(port, peer_host, port);
  }
  if (!opened) return nullptr;
  return socket;
}

}  // namespace morvelta
