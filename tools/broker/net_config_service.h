#pragma once

// "NET_CONFIG": the broker's side of the service's configuration. A client's "GetAppProps"
// gets a "SetProps" reply holding the server properties (string keys, loaded by the control
// connection; none by default); an "UpdateConfiguration" gets "ConfigurationUpdated"; a
// "SetProps" (an endpoint property) is kept, newest last, for the control report. Replies and
// other methods are ignored.
//
// Control commands (added to ControlCommands):
//
//   net-props PATH             load the server properties from a JSON object of string
//                              values; ok props=N
//   net-reported               "prop endpoint= name= value=" lines of the endpoint properties
//                              clients set (value "-" when they sent none), end
//
// Threads: any link or control thread; one lock guards the state.

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/broker/broker_service.h"

namespace kxbroker {

inline constexpr char kNetConfigServiceName[] = "NET_CONFIG";

class NetConfigService final : public BrokerService {
 public:
  std::string_view Name() const override { return kNetConfigServiceName; }
  void OnEnvelope(const morvelta::TransportEnvelope& envelope, ServiceContext& context) override;

  // The answer lines of a control command this class knows; nullopt for any other.
  std::optional<std::vector<std::string>> Execute(const std::vector<std::string_view>& words);
  // The server property `name`, when loaded.
  std::optional<std::string> Property(const std::string& name);

 private:
  struct Reported {
    std::string endpoint;
    std::string name;
    std::optional<std::string> value;
  };
  // Endpoint properties kept for the report; the oldest go first.
  static constexpr std::size_t kMaxReported = 1000;

  std::mutex mutex_;
  std::map<std::string, std::string> properties_;
  std::vector<Reported> reported_;
};

// A service owned elsewhere, handed to the router (which owns what it is given).
class ServiceRef final : public BrokerService {
 public:
  explicit ServiceRef(BrokerService& service) : service_(service) {}
  std::string_view Name() const override { return service_.Name(); }
  void OnEnvelope(const morvelta::TransportEnvelope& envelope, ServiceContext& context) override {
    service_.OnEnvelope(envelope, context);
  }

 private:
  BrokerService& service_;
};

}  // namespace kxbroker
