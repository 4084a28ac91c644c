#pragma once

// Waits until one of several sockets is readable (a listener with a connection waiting
// counts). Threads: the sockets' owner; CloseSocketHandle() on any of them from another
// thread ends the wait with -1.

#include <cstdint>
#include <span>

#include "engine/net/socket/socket.h"
#include "platform/sys/system_clock.h"

namespace morvelta {

// The index in `sockets` of the first readable one (a socket listed twice is waited on once
// and answered by its first listing); -2 when the budget ends; -1 for an empty set, more
// than kMaxWaitAnyReadable entries, a socket without descriptor, an error or a cancel.
int WaitAnyReadable(std::span<Socket* const> sockets, uint32_t* budget_ms,
                    const kx::Clock& clock = kx::SystemClock::Get());

}  // namespace morvelta
