#pragma once

// PingPeerAddresses: which of a peer's addresses answer a ping hello naming the peer, within
// one shared budget. The session asks it while it looks for a direct path to a call's peer;
// tests give the session a stand-in of the same form.
//
// Threads: any; it blocks the caller for up to the budget.

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "engine/core/endpoint/endpoint_record.h"

namespace morvelta {

// The addresses that answered, in the given order. Only the first 20 are tried; none answer
// for a budget outside what the ping takes or a name it refuses.
std::vector<EndpointRecord> PingPeerAddresses(std::span<const EndpointRecord> addresses,
                                              const std::string& peer_name, uint32_t budget_ms);

using PeerPinger = std::function<std::vector<EndpointRecord>(
    std::span<const EndpointRecord> addresses, const std::string& peer_name, uint32_t budget_ms)>;

}  // namespace morvelta
