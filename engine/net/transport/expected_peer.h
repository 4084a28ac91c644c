#pragma once

// ExpectedPeer: an endpoint other than a broker whose own links this engine's transport takes
// (see TransportSetExpectedPeers), and the hosts it may open them from.
//
// Threads: a plain value.

#include <string>
#include <vector>

namespace morvelta {

struct ExpectedPeer {
  std::string name;
  // Numeric addresses, as a connected socket reports its peer's.
  std::vector<std::string> hosts;

  friend bool operator==(const ExpectedPeer&, const ExpectedPeer&) = default;
};

}  // namespace morvelta
