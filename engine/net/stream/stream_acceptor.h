#pragma once

// The "_KX_STREAMS_" acceptor: the net core hands it every accepted connection whose handshake
// carries that name. It reads the hello and installs the connection in the accepting channel
// of the matching kind whose names mirror the hello's (same conference, its other user the
// hello's own user and the other way round, its target the hello's endpoint). A connection that
// matches no channel waits, looking again every 250 ms, for one to be started, for at most
// 20,000 ms, with at most 16 waiting at once; the peer sending anything or closing ends the
// wait. A hello of a connecting SendChannel is for an accepting ReceiveChannel and the other
// way round.
//
// Threads: the callback runs on the connection's handler thread; any thread may register.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/net/socket/tcp_socket.h"

namespace morvelta {

// The handshake callback (user data unused).
void StreamAcceptor(void* user_data, std::shared_ptr<TcpSocket> socket,
                    std::vector<uint8_t> handshake);

// Registers the acceptor with the net core for "_KX_STREAMS_" (user data 0, tune flag 0): the
// number of handlers, or -1 when the net core is not initialised.
int RegisterStreamHandshake();

// Unmatched connections waiting now.
size_t StreamUnmatchedWaitingCount();

}  // namespace morvelta
