#pragma once

// Limits and defaults of the net core (listeners, accept thread, connection handlers).

#include <cstddef>
#include <cstdint>

namespace morvelta {

// Listener slots of the own endpoint.
inline constexpr size_t kMaxListeners = 20;
// Connection handler threads alive at once. Anyone who reaches the listen port can open
// connections, so more are closed at once instead of getting a thread each.
inline constexpr size_t kMaxConnectionHandlers = 64;
// An accepted connection must deliver its first handshake within this time.
inline constexpr uint32_t kFirstHeaderTimeoutMs = 30000;
// After a transient accept failure (descriptors or buffers exhausted), so that a listener
// that stays readable does not spin the accept thread.
inline constexpr uint32_t kAcceptRetryPauseMs = 100;

// The own endpoint listens on this port; the variable overrides it (two engines on one host).
inline constexpr uint16_t kOwnListenPort = 4443;
inline constexpr char kListenPortVariable[] = "MORVELTA_LISTEN_PORT";

inline constexpr size_t kMaxOwnEndpointNameChars = 255;

// The ping responder keeps the connection this long from the start of its echo.
inline constexpr uint32_t kPingResponderHoldMs = 5000;

}  // namespace morvelta
