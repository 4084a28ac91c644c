#pragma once

// PeerAdmission: what endpoints other than brokers may do with this engine's transport, as the
// session decides it. A link such an endpoint opens to us is taken only while the session
// expects that endpoint (a call with it is being set up or runs) and only from a host the
// endpoint announced through a broker; what such an endpoint sends reaches only the services
// the session opened to peers. Both sets start empty (and are emptied at every stop): nobody
// but a broker is heard until the session says otherwise.
//
// Threads: any; one lock guards both sets (the acceptor's connection handler thread and the
// transport thread read them while the session replaces them).

#include <cstddef>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/net/transport/expected_peer.h"

namespace morvelta {

class PeerAdmission {
 public:
  // More than this of either is never needed by one session; the rest is left out.
  static constexpr size_t kMaxExpectedPeers = 8;
  static constexpr size_t kMaxHostsPerPeer = 20;
  static constexpr size_t kMaxPeerServices = 8;

  // Replaces the expected peers. Entries with an empty or too long name, and hosts that are
  // empty or too long, are left out.
  void SetExpected(std::span<const ExpectedPeer> peers);
  // The endpoint is expected from `host` (both compared exactly).
  bool Admits(std::string_view name, std::string_view host) const;

  // Replaces the services peers may reach (empty or too long names left out).
  void SetServices(std::span<const std::string> names);
  bool IsPeerService(std::string_view name) const;

  void Clear();

 private:
  mutable std::mutex mutex_;
  std::vector<ExpectedPeer> expected_;
  std::vector<std::string> services_;
};

}  // namespace morvelta
