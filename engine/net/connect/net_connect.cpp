/*
 * Searches an endpoint's connect entries in a circle until one yields a socket. Each round fetches
 * an entry, lets the observer veto it, maps its protocol text and hands both to RunConnectAttempt;
 * afterwards changed credentials are saved and the time used is charged to the caller's budget.
 * The per-attempt budget is fixed before the loop, so later charges do not shorten the attempts
 * that follow.
 */
#include "engine/net/connect/net_connect.h"

#include <chrono>
#include <utility>

#include "engine/core/config/config_key.h"
#include "engine/core/endpoint/endpoint_list.h"
#include "engine/net/connect/connect_attempt.h"
#include "engine/net/connect/credential_exchange.h"
#include "engine/net/core/net_core.h"
#include "engine/net/core/tune_flag.h"
#include "engine/net/socket/socket_constants.h"

namespace morvelta {
namespace {

// The net core counts as ready once it reports a non-empty local endpoint name.
bool NetCoreReady() {
  char name[256];
  size_t needed = 0;
  const char* own = NetGetLocalEndpoint(name, sizeof name, &needed);
  return own != nullptr && own[0] != '\0';
}

uint32_t ElapsedMs(std::chrono::steady_clock::time_point since) {
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - since);
  // Caps a very long wait instead of letting the cast wrap it to a small number.
  return elapsed.count() > 0xFFFFFFFEll ? 0xFFFFFFFEu : static_cast<uint32_t>(elapsed.count());
}

}  // namespace

std::unique_ptr<TcpSocket> NetConnect(const char* name, uint32_t* budget_ms, int* index,
                                      ConnectObserver* observer, bool tune, ConnectCancel* cancel) {
  const auto cancelled = [cancel] { return cancel != nullptr && cancel->cancelled(); };
  // Takes effect even when the checks below return null.
  SetNetTuneFlag(tune);
  if (name == nullptr || name[0] == '\0' || !NetCoreReady()) return nullptr;
  EndpointList list;
  if (!list.Open(name, ConfigKey::kCurrentUser)) return nullptr;
  const int count = list.ConnectCount();
  if (count <= 0) return nullptr;

  const uint32_t attempt_budget_ms = AttemptBudgetMs(budget_ms ? *budget_ms : 0, count);
  int number = index != nullptr ? *index : 0;
  // An index left from a longer list restarts the search at entry 1.
  if (number < 0 || number > count) number = 0;

  for (int i = 0; i < 2 * count && !cancelled(); ++i) {
    // With 3 entries and *index 2 the order is 3, 1, 2, 3, 1, 2. Skipped entries use up a round
    // too.
    number = number >= count ? 1 : number + 1;
    std::unique_ptr<Endpoint> entry = list.GetConnect(number);
    if (!entry || !entry->IsValid()) continue;
    if (observer != nullptr && !observer->OnAttempt(number, *entry)) break;
    const ConnectProtocol protocol = ConnectProtocolOf(entry->GetProtocol());
    if (protocol == ConnectProtocol::kEmpty) continue;

    const auto started = std::chrono::steady_clock::now();
    ConnectAttempt attempt{entry.get(), attempt_budget_ms, tune, cancel, false};
    std::unique_ptr<TcpSocket> socket = RunConnectAttempt(protocol, attempt);
    // Saved even when the attempt then failed: the user chose to keep what was typed.
    if (attempt.entry_changed) list.SetConnect(number, *entry);
    if (budget_ms != nullptr && *budget_ms != kUnlimitedBudgetMs) {
      const uint32_t used = ElapsedMs(started);
      *budget_ms = *budget_ms > used ? *budget_ms - used : 0;
    }
    // A cancel that came as the attempt succeeded still wins: the caller is stopping.
    if (socket && !cancelled()) {
      if (index != nullptr) *index = number;
      return socket;
    }
  }
  return nullptr;
}

bool NetSetProxyCredentialPrompt(std::shared_ptr<ProxyCredentialPrompt> prompt) {
  if (prompt != nullptr && !NetCoreReady()) return false;
  InstallCredentialPrompt(std::move(prompt));
  return true;
}

}  // namespace morvelta
