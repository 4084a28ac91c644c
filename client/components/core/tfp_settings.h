#pragma once

// TFPSettings: the proxy settings as the network-settings form edits them; TKXCore moves them
// to and from the engine (GetProxySettings, SetProxySettings, the net modes).
//
// Threads: the main thread.

#include <QString>

namespace brisvane {

struct TFPSettings {
  QString UserName;
  QString Password;
  bool bCanSavePassword = false;
  QString Address;
  int Port = 0;
  int ProxyType = 0;       // 0 HTTP, 1 SOCKS 4, 2 SOCKS 5
  int ConnectionType = 0;  // the engine's net mode

  // Copies all seven.
  void Assign(const TFPSettings& other) { *this = other; }
};

}  // namespace brisvane
