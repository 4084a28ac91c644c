#pragma once

// "PING": a "Ping" request (the session's keep-alive of its login) gets a reply whose body is
// {"Method": "Ping"} under the request's message id. Other methods and replies are ignored.
//
// Threads: stateless; any link thread.

#include "tools/broker/broker_service.h"

namespace kxbroker {

inline constexpr char kPingServiceName[] = "PING";
inline constexpr char kPingMethod[] = "Ping";

class PingService final : public BrokerService {
 public:
  std::string_view Name() const override { return kPingServiceName; }
  void OnEnvelope(const morvelta::TransportEnvelope& envelope, ServiceContext& context) override;
};

}  // namespace kxbroker
