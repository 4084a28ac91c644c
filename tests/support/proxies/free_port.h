#pragma once

// Loopback ports for test listeners.
//
// Threads: any thread.

#include <cstdint>

namespace kx::testing {

// A loopback TCP port nobody listens on now, for a listener the caller (or a program it starts)
// opens a moment later. It is taken below the kernel's range for the local ports of outgoing
// connections (net.ipv4.ip_local_port_range), so no connect made meanwhile by this or another
// program can take it first, and at random within that, so test programs picking at the same
// time rarely meet. Where that range leaves no room, a port the system picks. 0 when none.
uint16_t PickFreeLoopbackPort();

}  // namespace kx::testing
