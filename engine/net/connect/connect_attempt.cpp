/*
 * Turns one entry and its protocol into a connected socket or null. RunConnectAttempt dispatches;
 * the proxy helpers build on ConnectTcp and run their handshake over the socket it returns, while
 * the system-proxy path writes the proxy into the entry and dispatches again. The ConnectAttempt
 * passes through by reference, so a change to its entry is seen by later steps and by the caller.
 * Connects and handshakes wait under a Watch, which ends before the socket is freed or handed on.
 */
#include "engine/net/connect/connect_attempt.h"

#include <algorithm>

#include "engine/net/connect/credential_exchange.h"
#include "engine/net/connect/proxy_credential_cache.h"
#include "engine/net/proxy/proxy_connect.h"
#include "engine/net/proxy/proxy_constants.h"
#include "engine/net/socket/text_compare.h"

namespace morvelta {
namespace {

bool HasText(const char* text) { return text != nullptr && text[0] != '\0'; }
const char* OrEmpty(const char* text) { return text == nullptr ? "" : text; }

// A proxy handshake (SOCKS 5 or HTTP CONNECT) with the entry's own credentials, then the
// credential exchange when the proxy wants others.
std::unique_ptr<TcpSocket> ProxyAttempt(ProxyKind kind, const char* proxy_host, uint16_t proxy_port,
                                        ConnectAttempt& attempt) {
  const Endpoint& entry = *attempt.entry;
  auto socket = ConnectTcp(proxy_host, proxy_port, attempt.budget_ms, attempt.tune, attempt.cancel);
  if (!socket) return nullptr;
  const bool socks = kind == ProxyKind::kSocks;
  const char* user = socks ? entry.GetSocksUser() : entry.GetHttpProxyUser();
  const char* password = socks ? entry.GetSocksPassword() : entry.GetHttpProxyPassword();
  uint32_t budget_ms = attempt.budget_ms;
  int answer = kProxyFailed;
  {
    // The inner block ends the Watch while the socket still exists. A cancel that falls between
    // ConnectTcp's Watch and this one is not lost: the constructor sees the flag and closes the
    // handle before the handshake starts.
    const ConnectCancel::Watch watch(attempt.cancel, *socket);
    answer = RunProxyHandshake(kind, *socket, entry, OrEmpty(user), OrEmpty(password), &budget_ms);
  }
  if (answer == kProxyConnected) {
    // The entry's own credentials work: whatever the cache says about this proxy is stale.
    ProxyCredentialCache::Get().Remove(ProxyKindText(kind), proxy_host, proxy_port);
    return socket;
  }
  if (answer != kProxyNeedsCredentials) return nullptr;
  // The exchange dials the proxy anew for each try and may wait for a user, so the refused
  // connection is given up first.
  socket.reset();
  return RunCredentialExchange(kind, proxy_host, proxy_port, attempt);
}

std::unique_ptr<TcpSocket> SocksAttempt(ConnectAttempt& attempt) {
  const Endpoint& entry = *attempt.entry;
  const std::string proxy_host = OrEmpty(entry.GetSocksHost());
  const uint16_t proxy_port = entry.GetSocksPort();
  const uint8_t version = entry.GetSocksVersion();
  // Version 5 skips this block, 4 ends inside it, and another value, such as 0, tries SOCKS 4
  // first and then SOCKS 5 on a new connection.
  if (version != 5) {
    auto socket =
        ConnectTcp(proxy_host.c_str(), proxy_port, attempt.budget_ms, attempt.tune, attempt.cancel);
    if (!socket) return nullptr;
    uint32_t budget_ms = attempt.budget_ms;
    bool connected = false;
    {
      const ConnectCancel::Watch watch(attempt.cancel, *socket);
      connected = ConnectSocks4(*socket, OrEmpty(entry.GetHost()), entry.GetPort(), &budget_ms);
    }
    if (connected) return socket;
    if (version == 4 || (attempt.cancel != nullptr && attempt.cancel->cancelled())) return nullptr;
  }
  return ProxyAttempt(ProxyKind::kSocks, proxy_host.c_str(), proxy_port, attempt);
}

std::unique_ptr<TcpSocket> HttpAttempt(ConnectAttempt& attempt) {
  // Copied: answer 3 of the prompt rewrites the entry's texts.
  const std::string proxy_host = OrEmpty(attempt.entry->GetHttpProxy());
  return ProxyAttempt(ProxyKind::kHttpTnl, proxy_host.c_str(), attempt.entry->GetHttpProxyPort(),
                      attempt);
}

std::unique_ptr<TcpSocket> SystemProxyAttempt(ConnectAttempt& attempt) {
  const SystemProxy proxy = ParseSystemProxyText(SystemProxyText());
  // Overwrites proxy fields of the entry in memory. Its host and port stay as they are, so they
  // remain the target both through the proxy and in the direct fallback.
  const ConnectProtocol first = ApplySystemProxy(proxy, attempt.entry);
  // Without a system proxy `first` is kTcp, and the direct connect below runs once instead of
  // twice.
  if (first != ConnectProtocol::kTcp) {
    auto socket = RunConnectAttempt(first, attempt);
    if (socket) return socket;
    if (attempt.cancel != nullptr && attempt.cancel->cancelled()) return nullptr;
  }
  return RunConnectAttempt(ConnectProtocol::kTcp, attempt);
}

}  // namespace

ConnectProtocol ConnectProtocolOf(const char* text) {
  if (!HasText(text)) return ConnectProtocol::kEmpty;
  struct Name {
    const char* text;
    ConnectProtocol protocol;
  };
  static constexpr Name kNames[] = {
      {"Tcp", ConnectProtocol::kTcp},
      {"Socks", ConnectProtocol::kSocks},
      {"HttpTnl", ConnectProtocol::kHttpTnl},
      {"HttpTnlMsq", ConnectProtocol::kHttpTnlMsq},
      {"InternetOptions", ConnectProtocol::kInternetOptions},
  };
  for (const Name& name : kNames) {
    if (StringsEqualNoCase(text, name.text)) return name.protocol;
  }
  // NetConnect skips kEmpty before it starts an attempt, while kNone still reaches
  // RunConnectAttempt, which answers null.
  return ConnectProtocol::kNone;
}

uint32_t AttemptBudgetMs(uint32_t budget_ms, int count) {
  if (count < 1) count = 1;
  // Half of an even share, since NetConnect goes round the entries twice: 60000 ms and 3 entries
  // give 60000 / 6 = 10000, while 20000 ms and 2 entries give 5000, which is raised to 6000. The
  // 64-bit arithmetic keeps 2 * count from overflowing.
  const uint64_t share = uint64_t{budget_ms} / (2 * uint64_t(count));
  return static_cast<uint32_t>(std::max<uint64_t>(share, kMinAttemptBudgetMs));
}

std::unique_ptr<TcpSocket> ConnectTcp(const char* host, uint16_t port, uint32_t budget_ms,
                                      bool tune, ConnectCancel* cancel) {
  if (!HasText(host) || port == 0) return nullptr;
  auto socket = std::make_unique<TcpSocket>();
  // Declared after the socket and so destroyed before it on failure; Cancel never finds a freed
  // socket in its list. On success the socket lives on in the returned pointer.
  const ConnectCancel::Watch watch(cancel, *socket);
  if (!socket->Connect(host, port, &budget_ms, tune)) return nullptr;
  return socket;
}

ConnectProtocol ApplySystemProxy(const SystemProxy& proxy, Endpoint* entry) {
  switch (proxy.kind) {
    case SystemProxy::Kind::kHttp:
      entry->SetHttpProxy(proxy.host.c_str());
      entry->SetHttpProxyPort(proxy.port);
      return ConnectProtocol::kHttpTnl;
    case SystemProxy::Kind::kSocks:
      entry->SetSocksHost(proxy.host.c_str());
      // Version 4 makes SocksAttempt stop after SOCKS 4, so a system SOCKS proxy gets neither a
      // SOCKS 5 try nor a credential exchange.
      entry->SetSocksVersion(4);
      entry->SetSocksPort(proxy.port);
      return ConnectProtocol::kSocks;
    case SystemProxy::Kind::kNone:
      break;
  }
  return ConnectProtocol::kTcp;
}

std::unique_ptr<TcpSocket> RunConnectAttempt(ConnectProtocol protocol, ConnectAttempt& attempt) {
  Endpoint& entry = *attempt.entry;
  switch (protocol) {
    case ConnectProtocol::kTcp:
      return ConnectTcp(entry.GetHost(), entry.GetPort(), attempt.budget_ms, attempt.tune,
                        attempt.cancel);
    case ConnectProtocol::kSocks:
      return SocksAttempt(attempt);
    case ConnectProtocol::kHttpTnl:
      return HttpAttempt(attempt);
    case ConnectProtocol::kHttpTnlMsq:
      if (!HasText(entry.GetHost()) || entry.GetPort() == 0) return nullptr;
      {
        // The entry's own server takes the proxy's place, and HttpAttempt then asks it for a
        // tunnel to that same host and port. The copy keeps the text independent of the entry
        // while the setter runs.
        const std::string host = entry.GetHost();
        entry.SetHttpProxy(host.c_str());
        entry.SetHttpProxyPort(entry.GetPort());
      }
      return HttpAttempt(attempt);
    case ConnectProtocol::kInternetOptions:
      return SystemProxyAttempt(attempt);
    case ConnectProtocol::kEmpty:
    case ConnectProtocol::kNone:
      break;
  }
  return nullptr;
}

}  // namespace morvelta
