#pragma once

// ProxyCredentialPrompt: one per session, handed to the connect code, which asks through
// it when a proxy wants credentials. The questions go to the process-wide ProxyDialog.
// Once the session stops, every question (also one waiting now) answers 0 (cancel).
//
// Threads: Ask runs on the network thread that needs credentials, Stop on the thread
// stopping the session.

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "engine/core/servers/proxy_dialog.h"

namespace morvelta {

class ProxyCredentialPrompt {
 public:
  // Prompt answers (the connect code gives them their meaning).
  static constexpr int kCancel = 0;
  static constexpr int kForget = 1;
  static constexpr int kUse = 2;
  static constexpr int kUseAndSave = 3;

  explicit ProxyCredentialPrompt(ProxyDialog& dialog = ProxyDialog::Instance());
  // Stops. The proxy window stays: it belongs to the process, not to one session.
  ~ProxyCredentialPrompt();
  ProxyCredentialPrompt(const ProxyCredentialPrompt&) = delete;
  ProxyCredentialPrompt& operator=(const ProxyCredentialPrompt&) = delete;

  // `kind` ("Socks" or "HttpTnl"), `proxy_host` and `proxy_port` name the proxy asking;
  // the user sees and edits the two buffers. See ProxyDialog::Ask for the answers.
  int Ask(const char* kind, const char* proxy_host, uint16_t proxy_port, char* user,
          size_t user_size, char* password, size_t password_size);

  // For the session stop: cancels a question waiting now and every later one.
  void Stop();

 private:
  ProxyDialog& dialog_;
  std::atomic<bool> stopped_{false};
};

}  // namespace morvelta
