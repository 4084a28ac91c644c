#pragma once

// NetPing: which of a peer's endpoints answer a "_KX_PING_" hello directly.
//
// Threads: callable from any thread; one probe thread per endpoint, each with a copy of what
// it needs. The caller's Endpoints are read only before the probes start.

#include <cstdint>

#include "engine/core/endpoint/endpoint.h"

namespace morvelta {

// Pings the first min(count, 20) endpoints at once with a hello carrying `name` (at most 255
// characters) and waits at most *budget_ms (1000 .. 60000) for them, decreasing it by the time
// waited. Answers the number that echoed a handshake and lists their pointers, in probe
// order, in `reached` (room for min(count, 20)). 0 without any connection for bad arguments, a
// budget out of range, or any endpoint that is not valid or not "Tcp" (any case).
int NetPing(Endpoint* const* endpoints, Endpoint** reached, int count, const char* name,
            uint32_t* budget_ms);

}  // namespace morvelta
