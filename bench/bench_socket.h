#pragma once

// Whole-buffer writes and reads on a connected socket, for the raw TCP halves of the
// benchmarks that measure the engine against plain sockets.

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>

namespace kx::bench {

// False when the peer closed or the socket failed (or its receive time-out passed).
bool SendAll(int fd, const uint8_t* data, size_t size);
bool ReceiveAll(int fd, uint8_t* data, size_t size);

// A listening TCP socket on 127.0.0.1 at a port the system picks (written to *address), or -1.
int ListenLoopback(sockaddr_in* address);
// A TCP connection with TCP_NODELAY to `address`, or -1.
int ConnectLoopback(const sockaddr_in& address);

}  // namespace kx::bench
