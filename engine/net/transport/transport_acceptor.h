#pragma once

// The "_KX_TRANSPORT_" handshake handler: a peer opened a link to us. The net core has read
// and checked the handshake; the hello is parsed here and, when it passes, the socket goes to
// the transport thread as an accepted link in the other role (the peer's write link is our
// read link). Refused, the socket closes without a reply: a hello that does not parse or has
// header version 0, a target that is not the own endpoint name, an own name that is ours, a
// broker's name (brokers are reached only over links we open), or a name the session does not
// expect from the address the link comes from (names are all a hello proves). The transport
// thread checks the expectation again and further refuses a link whose role is already live.
//
// Threads: the net core's connection handler thread; returns as soon as the transport thread
// has taken or refused the link.

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/net/socket/tcp_socket.h"

namespace morvelta {

void TransportAcceptor(void* user_data, std::shared_ptr<TcpSocket> socket,
                       std::vector<uint8_t> handshake);

}  // namespace morvelta
