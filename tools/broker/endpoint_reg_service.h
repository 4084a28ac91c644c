#pragma once

// "ENDPOINT_REG": a client's "RegisterEndpoint" gets an "EndpointRegistered" reply under the
// request's id: Result 0 with a fresh endpoint "Name" and its key as "Password" when
// "Registrar" names a known user, else Result 1 (also when no name is free). The broker's own
// "KillEndpoint" push is built here for the control connection. Replies and other methods
// are ignored.
//
// Threads: any link or control thread; the state lives in EndpointRegistry.

#include <string>
#include <vector>

#include "tools/broker/broker_service.h"
#include "tools/broker/endpoint_registry.h"
#include "tools/broker/user_directory.h"

namespace kxbroker {

inline constexpr char kEndpointRegServiceName[] = "ENDPOINT_REG";

class EndpointRegService final : public BrokerService {
 public:
  EndpointRegService(const UserDirectory& users, EndpointRegistry& registry)
      : users_(users), registry_(registry) {}

  std::string_view Name() const override { return kEndpointRegServiceName; }
  void OnEnvelope(const morvelta::TransportEnvelope& envelope, ServiceContext& context) override;

 private:
  const UserDirectory& users_;
  EndpointRegistry& registry_;
};

// The "KillEndpoint" push for `client` under `message_id`.
bool BuildKillEndpoint(const std::string& broker_name, const std::string& client,
                       uint32_t message_id, std::vector<uint8_t>& out);

}  // namespace kxbroker
