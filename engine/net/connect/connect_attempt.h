#pragma once

// One NetConnect attempt through one connect entry: the protocol dispatch, the SOCKS and
// HTTP CONNECT attempts and the system-proxy attempt. Each connect together with the
// handshake after it gets the attempt's budget afresh, so that a prompt the user answers
// late still leaves the retry its time. The attempt's cancel watches every socket while the
// attempt waits on it.
//
// Threads: the NetConnect caller's.

#include <cstdint>
#include <memory>

#include "engine/core/endpoint/endpoint.h"
#include "engine/net/connect/connect_cancel.h"
#include "engine/net/connect/system_proxy.h"
#include "engine/net/socket/tcp_socket.h"

namespace morvelta {

enum class ConnectProtocol {
  kEmpty,  // not tried
  kTcp,
  kSocks,
  kHttpTnl,
  kHttpTnlMsq,
  kInternetOptions,
  kNone,  // "Ssl", "SocksSsl", "Https", "Http" and unknown texts: no attempt
};

// The protocol of an entry's text, in any letter case; null and "" are kEmpty.
ConnectProtocol ConnectProtocolOf(const char* text);

// Attempt budget = max(budget / (2 * count), kMinAttemptBudgetMs); count >= 1.
inline constexpr uint32_t kMinAttemptBudgetMs = 6000;
uint32_t AttemptBudgetMs(uint32_t budget_ms, int count);

struct ConnectAttempt {
  Endpoint* entry = nullptr;
  uint32_t budget_ms = kMinAttemptBudgetMs;
  bool tune = false;
  // Optional: breaks the attempt's waits on its sockets.
  ConnectCancel* cancel = nullptr;
  // Set when answer 3 of the prompt wrote credentials into *entry.
  bool entry_changed = false;
};

// Runs the attempt; the connected socket or null.
std::unique_ptr<TcpSocket> RunConnectAttempt(ConnectProtocol protocol, ConnectAttempt& attempt);

// Puts the system proxy into the entry's SOCKS (version 4) or HTTP proxy fields and answers
// the attempt to make first: kSocks, kHttpTnl, or kTcp for no proxy.
ConnectProtocol ApplySystemProxy(const SystemProxy& proxy, Endpoint* entry);

// A fresh socket connected to host:port within budget_ms, watched by `cancel` (optional) while
// it connects; null on failure.
std::unique_ptr<TcpSocket> ConnectTcp(const char* host, uint16_t port, uint32_t budget_ms,
                                      bool tune, ConnectCancel* cancel);

}  // namespace morvelta
