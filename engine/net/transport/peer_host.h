#pragma once

// PeerHost: what a TransportPeer needs from the transport thread that owns it: the clock, the
// own name, routing of what arrives, returning what cannot be sent, and connect threads.
//
// Threads: the transport thread only.

#include <cstdint>
#include <string_view>
#include <vector>

#include "engine/net/transport/transport_envelope.h"

namespace morvelta {

class TransportPeer;

class PeerHost {
 public:
  virtual ~PeerHost() = default;
  // The transport thread's clock, in ms.
  virtual uint32_t Now() const = 0;
  virtual std::string_view OwnName() const = 0;
  // An envelope that arrived on `from`'s read link and passed every check.
  virtual void RouteReceived(TransportPeer& from, TransportEnvelope envelope) = 0;
  // An envelope leaving a queue undelivered: back to its local sender, or dropped.
  virtual void ReturnEnvelope(std::vector<uint8_t> envelope) = 0;
  // Starts a connect thread for the peer's link of that direction; false when none started.
  virtual bool StartConnect(const TransportPeer& peer, uint8_t direction) = 0;
  // One of the peer's links went down (a connect may already be on its way).
  virtual void OnLinkDown(const TransportPeer& peer) = 0;
};

}  // namespace morvelta
