// Import of an endpoint-list file into a server's connect entries. The program imports the
// same file at every start, so a record already stored is not appended again.

#include <strings.h>

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/config/config_key.h"
#include "engine/core/endpoint/endpoint.h"
#include "engine/core/endpoint/endpoint_blob.h"
#include "engine/core/endpoint/endpoint_constants.h"
#include "engine/core/endpoint/endpoint_list.h"
#include "engine/core/endpoint/endpoint_list_blob.h"
#include "engine/core/endpoint/store_transaction.h"
#include "engine/core/servers/server_list.h"

namespace morvelta {
namespace {

// What makes two connect entries the same way to a server. Host names and protocol words
// are compared without regard to case.
struct Route {
  std::string host;
  uint16_t port = 0;
  std::string protocol;

  bool operator==(const Route& other) const {
    return port == other.port && ::strcasecmp(host.c_str(), other.host.c_str()) == 0 &&
           ::strcasecmp(protocol.c_str(), other.protocol.c_str()) == 0;
  }
};

Route RouteOf(const EndpointRecord& record) {
  return Route{record.host, record.port, record.protocol};
}

bool Contains(const std::vector<Route>& routes, const Route& route) {
  for (const Route& known : routes) {
    if (known == route) return true;
  }
  return false;
}

}  // namespace

int ImportNewConnectEntries(const char* id, const uint8_t* blob, size_t size) {
  EndpointList list;
  if (!list.Open(id, ConfigKey::kCurrentUser) || blob == nullptr) return 0;
  std::vector<std::span<const uint8_t>> records;
  // A list cut short still gives the records before the cut, as a broker's list does.
  endpoint::ParseEndpointListBlob(std::span<const uint8_t>(blob, size), &records);
  if (records.empty()) return 0;

  endpoint::StoreTransaction transaction(ConfigKey::kCurrentUser);
  if (!transaction.ok()) return 0;
  std::vector<Route> stored;
  const int count = list.ConnectCount();
  for (int n = 1; n <= count; ++n) {
    const std::unique_ptr<Endpoint> entry = list.GetConnect(n);
    if (entry && entry->record() != nullptr) stored.push_back(RouteOf(*entry->record()));
  }
  int appended = 0;
  for (std::span<const uint8_t> record : records) {
    if (static_cast<size_t>(appended) == endpoint::kMaxImportRecords) break;
    std::optional<EndpointRecord> parsed = endpoint::ParseEndpointBlob(record);
    if (!parsed) continue;
    const Route route = RouteOf(*parsed);
    if (Contains(stored, route)) continue;
    if (list.AddConnect(Endpoint(std::move(*parsed))) == 0) continue;
    stored.push_back(route);
    ++appended;
  }
  return transaction.Commit() ? appended : 0;
}

}  // namespace morvelta
