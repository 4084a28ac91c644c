#pragma once

// The "_KX_PING_" handshake handler: notes where a ping naming this endpoint came from
// (PingSources), echoes the received hello unchanged, then keeps the connection for the rest
// of kPingResponderHoldMs, or until the pinging side closes it.
// NetStartListening registers it. Runs on the connection's handler thread; NetShutdown ends its
// hold by cancelling the socket.

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/net/socket/tcp_socket.h"

namespace morvelta {

void PingResponder(void* user_data, std::shared_ptr<TcpSocket> socket, std::vector<uint8_t> hello);

}  // namespace morvelta
