#include "engine/net/ping/ping.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "engine/core/thread/thread_group.h"
#include "engine/net/handshake/counted_text.h"
#include "engine/net/handshake/ping_hello.h"
#include "engine/net/ping/ping_constants.h"
#include "engine/net/ping/ping_probe.h"
#include "engine/net/socket/text_compare.h"

namespace morvelta {
namespace {

using std::chrono::milliseconds;

bool IsPingable(const Endpoint* endpoint) {
  return endpoint != nullptr && endpoint->IsValid() && endpoint->GetHost() != nullptr &&
         StringsEqualNoCase(endpoint->GetProtocol(), "Tcp");
}

// Closes every probe's socket, waits for their threads up to kPingStragglerWaitMs, joins
// those that ended and leaves the others to finish on their own (they hold their probe).
void StopProbes(std::vector<std::shared_ptr<PingProbe>>& probes, ThreadGroup& threads) {
  for (auto& probe : probes) probe->Cancel();
  threads.JoinWithin(milliseconds(kPingStragglerWaitMs));
}

}  // namespace

int NetPing(Endpoint* const* endpoints, Endpoint** reached, int count, const char* name,
            uint32_t* budget_ms) {
  if (endpoints == nullptr || reached == nullptr || count <= 0 || name == nullptr ||
      budget_ms == nullptr || *budget_ms < kMinPingBudgetMs || *budget_ms > kMaxPingBudgetMs) {
    return 0;
  }
  const size_t probe_count = std::min(static_cast<size_t>(count), kMaxPingEndpoints);
  // Every endpoint is checked before any connection is made: one that cannot be pinged
  // (a SOCKS way, a missing record) makes the whole ping answer 0.
  for (size_t i = 0; i < probe_count; ++i) {
    if (!IsPingable(endpoints[i])) return 0;
  }
  auto hello = std::make_shared<std::vector<uint8_t>>();
  const std::string_view name_text(name, ::strnlen(name, kMaxCountedTextChars + 1));
  if (!BuildPingHello(name_text, *hello)) return 0;

  ThreadGroup threads;
  std::vector<std::shared_ptr<PingProbe>> probes;
  probes.reserve(probe_count);
  for (size_t i = 0; i < probe_count; ++i) {
    auto probe = std::make_shared<PingProbe>(hello, endpoints[i]->GetHost(),
                                             endpoints[i]->GetPort(), *budget_ms);
    if (!threads.Start([probe] { probe->Run(); })) {
      StopProbes(probes, threads);
      return 0;
    }
    probes.push_back(std::move(probe));
  }

  const auto start = std::chrono::steady_clock::now();
  threads.WaitAll(milliseconds(*budget_ms));
  const auto waited =
      std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - start);
  const auto waited_ms = static_cast<uint32_t>(std::max<int64_t>(waited.count(), 0));
  *budget_ms = waited_ms >= *budget_ms ? 0 : *budget_ms - waited_ms;

  StopProbes(probes, threads);
  int answered = 0;
  for (size_t i = 0; i < probes.size(); ++i) {
    if (probes[i]->reached()) reached[answered++] = endpoints[i];
  }
  return answered;
}

}  // namespace morvelta
