#pragma once

// The socket of a direct UDP stream between two hosts of one local network: each frame is one
// datagram, both sides use the same port, and no hello is exchanged.
//
// The sending side binds its own address on the peer's network and connects to the broadcast
// address of that address's interface when it has one, else to the classful broadcast address
// of the peer's network (a classful 10.255.255.255 does not reach the hosts of today's /24
// networks). The receiving side binds the any-address, so that it hears broadcasts, and takes
// datagrams from the peer only.
//
// Any thread.

#include <cstdint>
#include <memory>
#include <string_view>

#include "engine/net/socket/udp_socket.h"

namespace morvelta {

// `local` is the own address on the peer's network, `classful_broadcast` that network's
// classful broadcast address. Null when the socket cannot be opened.
std::unique_ptr<UdpSocket> OpenDirectUdpSocket(int kind, uint16_t port, std::string_view peer_host,
                                               std::string_view local,
                                               std::string_view classful_broadcast);

}  // namespace morvelta
