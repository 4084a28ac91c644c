#pragma once

// The credential exchange with a proxy that wants credentials (SOCKS 5 or HTTP CONNECT):
// the entry's own credentials, then the cache's, then the user's through the installed
// ProxyCredentialPrompt, whose answers are 0 cancel (cached as cancelled), 1 forget,
// 2 use (cached), 3 use and save (written into the entry). Buffers are 256 bytes, always
// NUL-terminated, wiped when the exchange ends; nothing here is logged.
//
// The credential lock is held from the second cache look-up until the exchange ends,
// across the prompt: one question at a time in the process, and every other exchange waits
// for the user's answer.
//
// Threads: the NetConnect caller's.

#include <cstdint>
#include <memory>

#include "engine/core/servers/proxy_credential_prompt.h"
#include "engine/net/connect/connect_attempt.h"

namespace morvelta {

enum class ProxyKind { kSocks, kHttpTnl };

// "Socks" or "HttpTnl": the cache key's kind and the prompt's.
const char* ProxyKindText(ProxyKind kind);

// The prompt that exchanges ask through; null for none (they then fail). An exchange holds its
// own share of the prompt while it asks, so one that outlives its session finds a stopped
// prompt, never a freed one.
void InstallCredentialPrompt(std::shared_ptr<ProxyCredentialPrompt> prompt);
std::shared_ptr<ProxyCredentialPrompt> InstalledCredentialPrompt();

// The proxy at proxy_host:proxy_port answered "needs credentials" to the entry's own. The
// handshake runs to the entry's host and port.
std::unique_ptr<TcpSocket> RunCredentialExchange(ProxyKind kind, const char* proxy_host,
                                                 uint16_t proxy_port, ConnectAttempt& attempt);

// The handshake of `kind` on a socket connected to the proxy: kProxyConnected,
// kProxyNeedsCredentials or kProxyFailed.
int RunProxyHandshake(ProxyKind kind, TcpSocket& socket, const Endpoint& entry, const char* user,
                      const char* password, uint32_t* budget_ms);

}  // namespace morvelta
