/*
 * Finds the current user's endpoint lists that belong to servers and builds the key paths of their
 * numbered connect entries.
 */
#include "engine/core/servers/server_endpoints.h"

#include "engine/core/config/config_key.h"
#include "engine/core/config/config_values.h"
#include "engine/core/endpoint/endpoint_list.h"
#include "engine/core/servers/server_id.h"

namespace morvelta::servers {

std::vector<std::string> ServerEndpointNames(std::string_view code) {
  // Collected first: the callers change the lists, and the walk must not see that.
  std::vector<std::string> names;
  ConfigKey endpoints(ConfigKey::kCurrentUser, config::kKeyEndpoints, true, false);
  endpoints.BeginEnum(true);
  ConfigKey list;
  while (endpoints.NextSubKey(list)) {
    const std::string_view name = list.LeafName();
    // An empty code takes every server id; the code "DEMO" takes "DEMO:1" and also "demo:2".
    const bool wanted = code.empty() ? IsServerId(name) : IsServerIdOfCode(name, code);
    // Stores a copy of the characters, because `name` is a view and the next NextSubKey reuses
    // `list`.
    if (wanted && EndpointList::IsValidName(name)) names.emplace_back(name);
  }
  return names;
}

std::string ConnectEntryPath(const std::string& name, int n) {
  return std::string(config::kKeyEndpoints) + "\\" + name + "\\" +
         config::kEndpointConnectTcpPrefix + std::to_string(n);
}

}  // namespace morvelta::servers
