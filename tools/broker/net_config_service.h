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
//                              values; ok props=N (the login service reads them through
//                              Property, "authentication_method" among them)
//   net-reported               "prop endpoint= name= value=" lines of the endpoint properties
//                              clients set (value "-" when they sent none), end
//   net-configs                "config endpoint= first= version= name= system= ipconfig="
//                              lines of the clients' "UpdateConfiguration" requests: the
//                              body's first key, "ClientVersion", "Name",
//                              "SystemConfiguration" and the "IPConfig" ways as
//                              HOST:PORT,... ("?" for one that does not parse, "-" for
//                              none), end
//
// Threads: any link or control thread; one lock guards the state.

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/message/message_container.h"
#include "tools/broker/broker_service.h"

namespace kxbroker {

inline constexpr char kNetConfigServiceName[] = "NET_CONFIG";

// The string values of the JSON object in the file `path` (at most 1 MiB); false with `why`
// set when it cannot be read or holds anything else.
bool LoadStringProperties(const std::string& path, std::map<std::string, std::string>& out,
                          std::string& why);

class NetConfigService final : public BrokerService {
 public:
  std::string_view Name() const override { return kNetConfigServiceName; }
  void OnEnvelope(const morvelta::TransportEnvelope& envelope, ServiceContext& context) override;

  // The answer lines of a control command this class knows; nullopt for any other.
  std::optional<std::vector<std::string>> Execute(const std::vector<std::string_view>& words);
  // Replaces the server properties with those of the file (as "net-props" does); false with
  // `why` set, nothing changed.
  bool LoadProperties(const std::string& path, std::string& why);
  // The server property `name` as "GetAppProps" answers it; nullopt when there is none.
  std::optional<std::string> Property(std::string_view name) const;

 private:
  struct Configured {
    std::string endpoint;
    std::string first_key;
    std::string version;
    std::string name;
    std::string system;
    std::vector<std::string> ways;
  };
  static Configured ReadConfiguration(morvelta::MessageContainer& request);

  struct Reported {
    std::string endpoint;
    std::string name;
    std::optional<std::string> value;
  };
  // Endpoint properties kept for the report; the oldest go first.
  static constexpr std::size_t kMaxReported = 1000;

  mutable std::mutex mutex_;
  std::map<std::string, std::string, std::less<>> properties_;
  std::vector<Reported> reported_;
  std::vector<Configured> configured_;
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
