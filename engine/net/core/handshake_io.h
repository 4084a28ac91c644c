#pragma once

// A whole handshake (20-byte header plus body) sent or received over a socket within a
// shared millisecond budget. Threads: the socket's owner; CloseSocketHandle() from another
// thread ends either call with false.

#include <cstdint>
#include <span>
#include <vector>

#include "engine/net/socket/socket.h"

namespace morvelta {

// True when every byte of `handshake` (header and body, at most 20 + 8192 bytes) was sent
// within the budget.
bool SendHandshake(Socket& socket, std::span<const uint8_t> handshake, uint32_t* budget_ms);

// Reads the header, checks it before allocating the body, reads exactly the body and checks
// it. False on a short read, a closed peer, a time-out or a checksum mismatch; `out` is then
// empty.
bool ReceiveHandshake(Socket& socket, uint32_t* budget_ms, std::vector<uint8_t>& out);

}  // namespace morvelta
