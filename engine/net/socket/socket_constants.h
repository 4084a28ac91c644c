#pragma once

// Values the socket family shares with its callers (listeners, transport, stream channels).

#include <cstdint>

namespace morvelta {

enum SocketKind : int { kSocketKindNone = 0, kSocketKindTcp = 1, kSocketKindUdp = 2 };

enum SocketState : int {
  kSocketStateNone = 0,
  kSocketStateCreated = 1,
  kSocketStateBound = 2,
  kSocketStateListening = 3,
  kSocketStateConnected = 4,
};

enum SocketOrigin : int {
  kSocketOriginNone = 0,
  kSocketOriginConnected = 1,
  kSocketOriginAccepted = 2
};

// The only option profile there is: TCP_NODELAY on tuned sockets.
inline constexpr int kSocketOptionProfile = 6;

// A budget of all ones never runs out.
inline constexpr uint32_t kUnlimitedBudgetMs = 0xFFFFFFFF;

// Pause between connect tries after a refusal, an unreachable host or a failed lookup.
inline constexpr uint32_t kConnectRetryPauseMs = 250;

// One datagram of any size fits.
inline constexpr int kDatagramBufferBytes = 65536;

// SetBufferSizes range; -1 keeps the system default.
inline constexpr int kMaxSocketBufferBytes = 1048576;
inline constexpr int kDefaultSocketBufferBytes = -1;

// WaitAnyReadable refuses larger sets.
inline constexpr int kMaxWaitAnyReadable = 128;

// Largest overlapped read or gathered write accepted. Lengths often come from a peer's
// header: a bigger request is refused instead of allocated.
inline constexpr int kMaxSocketTransferBytes = 64 * 1024 * 1024;

// Results of WaitWrite / WaitRead besides a byte count.
inline constexpr int kSocketPending = -2;
inline constexpr int kSocketFailed = -1;

}  // namespace morvelta
