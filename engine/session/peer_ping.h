#pragma once

// PingPeerAddresses: which of a peer's addresses answer a ping hello naming the peer, within
// one shared budget. The session has it run on a thread of its own while it looks for a
// direct path to a call's peer, and gets the answer back as a PeerPingAnswer; tests give the
// session a stand-in of the same form.
//
// Threads: any; it blocks the caller for up to the budget.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "engine/core/endpoint/endpoint_record.h"
#include "platform/sys/message.h"

namespace morvelta {

// The addresses that answered, in the given order. Only the first 20 are tried; none answer
// for a budget outside what the ping takes or a name it refuses.
std::vector<EndpointRecord> PingPeerAddresses(std::span<const EndpointRecord> addresses,
                                              const std::string& peer_name, uint32_t budget_ms);

using PeerPinger = std::function<std::vector<EndpointRecord>(
    std::span<const EndpointRecord> addresses, const std::string& peer_name, uint32_t budget_ms)>;

// What a ping run off the session thread answers, posted back to it: the slot and the ping it
// was for, and the addresses that answered.
class PeerPingAnswer final : public kx::Payload {
 public:
  std::size_t slot = 0;
  uint64_t ping = 0;
  std::vector<EndpointRecord> answered;
};

}  // namespace morvelta
