#pragma once

// The network type (kept for the program) and the network mode: how every stored server
// entry reaches its server (0 direct, 1 the manual proxy, 2 the system's proxy, 3 HTTP
// tunnelling to the server itself). Backs KXSetNetType and KXSetProxyNetMode.
//
// Threads: any; the store serialises the changes.

namespace morvelta {

enum NetworkMode : int {
  kNetworkModeRead = -1,
  kNetworkModeDirect = 0,
  kNetworkModeProxy = 1,
  kNetworkModeInternetOptions = 2,
  kNetworkModeHttpTunnel = 3,
};

// type >= 0: stores it and answers -1. Below 0: the stored type; 0 (then stored) when
// missing.
int SetNetType(int type);

// 0..3: stores the mode and rewrites the protocol and proxy fields of every connect entry
// of every server id (other lists stay as they are), keeping host and port. -1: the stored
// mode into *mode; with none stored, mode 0 is applied and *mode = 0. Other values and a
// null pointer: nothing.
void ApplyNetworkMode(int* mode);

// The stored mode read and then applied (mode 0 when none is stored), so that ways written
// since the user chose it, such as the lists brokers push, reach their servers that way too.
void ReapplyNetworkMode();

}  // namespace morvelta
