/*
 * Wraps the peer's addresses in temporary endpoints, has NetPing try them together on one budget,
 * and copies the records of those that answered into the result before the endpoints go away.
 */
#include "engine/session/peer_ping.h"

#include <algorithm>

#include "engine/core/endpoint/endpoint.h"
#include "engine/net/ping/ping.h"
#include "engine/net/ping/ping_constants.h"

namespace morvelta {

std::vector<EndpointRecord> PingPeerAddresses(std::span<const EndpointRecord> addresses,
                                              const std::string& peer_name, uint32_t budget_ms) {
  std::vector<EndpointRecord> answered;
  const std::size_t count = std::min(addresses.size(), kMaxPingEndpoints);
  if (count == 0) return answered;
  std::vector<Endpoint> ways;
  ways.reserve(count);
  for (std::size_t i = 0; i < count; ++i) ways.emplace_back(addresses[i]);
  // Pointers are taken once ways has its final size; a growing vector would move the endpoints and
  // leave earlier pointers dangling.
  std::vector<Endpoint*> pointers;
  for (Endpoint& way : ways) pointers.push_back(&way);
  std::vector<Endpoint*> reached(count, nullptr);
  uint32_t budget = budget_ms;
  const int n =
      NetPing(pointers.data(), reached.data(), static_cast<int>(count), peer_name.c_str(), &budget);
  for (int i = 0; i < n && i < static_cast<int>(count); ++i) {
    if (reached[i] != nullptr && reached[i]->record() != nullptr) {
      answered.push_back(*reached[i]->record());
    }
  }
  return answered;
}

}  // namespace morvelta
