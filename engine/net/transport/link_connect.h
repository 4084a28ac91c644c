#pragma once

// The work of one connect thread: open one link to a peer through NetConnect (direct or
// through whatever proxy the stored entry names), send the "_KX_TRANSPORT_" hello, read the
// reply, and hand the socket to the transport thread with an install command. A peer that
// answers "try again" gets up to kMaxConnectAttempts hellos within the budget. A failure is
// recorded in the connect-failure cache and reported with an install command without socket.
//
// The credential goes only into hellos to broker names; other peers get an empty one.
//
// Threads: runs on its own thread; it touches no peer, only the transport's locked settings,
// the failure cache and the command mailbox.

#include "engine/net/transport/transport.h"

namespace morvelta {

void RunLinkConnect(Transport& transport, const LinkConnectRequest& request);

}  // namespace morvelta
