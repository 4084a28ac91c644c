#pragma once

// The broker's services: each one takes the envelopes that clients address to the broker's
// endpoint name under the service's name. Later services (the session's) plug in here; this
// broker has only "PING".
//
// Threads: OnEnvelope runs on the thread of the link the envelope came on, so several calls
// may run at once; a service guards whatever state it keeps.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/net/transport/transport_envelope.h"

namespace kxbroker {

// What a service sends through.
class ServiceContext {
 public:
  virtual ~ServiceContext() = default;
  virtual const std::string& broker_name() const = 0;
  // Queues a sealed envelope for the client it is addressed to; an envelope for a client that
  // is not connected goes back to its sender.
  virtual void Send(std::vector<uint8_t> envelope) = 0;
};

class BrokerService {
 public:
  virtual ~BrokerService() = default;
  virtual std::string_view Name() const = 0;
  // An envelope addressed to this service (any kind but returned).
  virtual void OnEnvelope(const morvelta::TransportEnvelope& envelope, ServiceContext& context) = 0;
};

// The reply to `request`: request bit clear, the request's id and tag, from the broker and
// the service the request named, back to the endpoint and service that sent it, with the
// session's time-to-live. False when it cannot be built.
bool BuildServiceReply(const morvelta::TransportEnvelope& request, const std::string& broker_name,
                       std::span<const uint8_t> body, std::vector<uint8_t>& out);

}  // namespace kxbroker
