#pragma once

// NetConnect: turns an endpoint name into a connected TcpSocket by trying the numbered
// connect entries of its EndpointList (HKCU) within a time budget: directly ("Tcp"),
// through SOCKS 4 or 5 ("Socks"), through an HTTP proxy with CONNECT ("HttpTnl"), with
// CONNECT sent to the server itself ("HttpTnlMsq"), or through the system's proxy
// ("InternetOptions"). Proxies that want credentials go through the credential exchange. A
// ConnectCancel ends a search from another thread.
//
// Threads: any; several calls may run at once. The tune flag is process-wide.

#include <cstdint>
#include <memory>

#include "engine/core/servers/proxy_credential_prompt.h"
#include "engine/net/connect/connect_cancel.h"
#include "engine/net/connect/connect_observer.h"
#include "engine/net/socket/tcp_socket.h"

namespace morvelta {

// Sets the tune flag to `tune`. Null for a null or empty name, an uninitialised net core,
// no entries, or no attempt that connected. `index` (optional): on entry the number of the
// entry that worked last time (0 for none), the search starting after it; on success the
// number of the entry that worked. `budget_ms` (optional): decreased by the time used.
// 2 * N attempts, each with max(budget / (2N), 6000) ms. `cancel` (optional): once cancelled,
// the attempt in progress ends at once and the answer is null.
std::unique_ptr<TcpSocket> NetConnect(const char* name, uint32_t* budget_ms, int* index,
                                      ConnectObserver* observer, bool tune,
                                      ConnectCancel* cancel = nullptr);

// Installs the prompt that credential exchanges ask through. The net layer keeps a share of it
// until another (or null) is installed, and each exchange holds one while it asks, so a
// connect thread that returns after its session is gone still finds the (stopped) prompt. A
// non-null prompt is refused (false) while the net core is not initialised; null is always
// accepted.
bool NetSetProxyCredentialPrompt(std::shared_ptr<ProxyCredentialPrompt> prompt);

}  // namespace morvelta
