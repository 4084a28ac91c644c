#pragma once

// Whole-buffer writes and reads on a connected socket, for the raw TCP halves of the
// benchmarks that measure the engine against plain sockets.

#include <cstddef>
#include <cstdint>

namespace kx::bench {

// False when the peer closed or the socket failed (or its receive time-out passed).
bool SendAll(int fd, const uint8_t* data, size_t size);
bool ReceiveAll(int fd, uint8_t* data, size_t size);

}  // namespace kx::bench
