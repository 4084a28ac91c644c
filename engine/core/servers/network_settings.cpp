/*
 * Stores the network type and mode, and turns a mode into the way each stored server entry
 * connects. ApplyNetworkMode either reports the stored mode or passes a valid one to ApplyMode,
 * which writes it, builds a template record for it and stamps that template on the entries of the
 * server lists. The type is only a stored number here and changes no entry.
 */
#include "engine/core/servers/network_settings.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "engine/core/config/config_key.h"
#include "engine/core/config/config_values.h"
#include "engine/core/endpoint/endpoint.h"
#include "engine/core/endpoint/endpoint_list.h"
#include "engine/core/endpoint/store_transaction.h"
#include "engine/core/servers/proxy_settings.h"
#include "engine/core/servers/server_endpoints.h"
#include "engine/core/servers/setting_io.h"

namespace morvelta {
namespace {

constexpr char kDirectProtocol[] = "Tcp";
constexpr char kInternetOptionsProtocol[] = "InternetOptions";
constexpr char kHttpTunnelToServerProtocol[] = "HttpTnlMsq";

EndpointRecord TemplateFor(int mode) {
  // Proxy mode takes its whole record from the proxy settings; the other modes set just the
  // protocol and leave the proxy fields at the record's defaults.
  if (mode == kNetworkModeProxy) return ProxyTemplate();
  EndpointRecord record;
  record.valid = true;
  switch (mode) {
    case kNetworkModeDirect:
      record.protocol = kDirectProtocol;
      break;
    case kNetworkModeInternetOptions:
      record.protocol = kInternetOptionsProtocol;
      break;
    case kNetworkModeHttpTunnel:
      record.protocol = kHttpTunnelToServerProtocol;
      break;
    default:
      break;
  }
  return record;
}

// Every connect entry of every server id gets the template's protocol and proxy fields.
bool RewriteServerEntries(const EndpointRecord& pattern) {
  for (const std::string& name : servers::ServerEndpointNames()) {
    EndpointList list;
    // A list that does not open is skipped, while an unreadable entry further down fails the whole
    // rewrite and so prevents the commit.
    if (!list.Open(name.c_str(), ConfigKey::kCurrentUser)) continue;
    const int count = list.ConnectCount();
    for (int n = 1; n <= count; ++n) {
      const std::unique_ptr<Endpoint> entry = list.GetConnect(n);
      if (!entry || entry->record() == nullptr) return false;
      // Starting from the template drops the entry's old protocol and proxy fields; only host and
      // port are carried over.
      EndpointRecord record = pattern;
      record.host = entry->record()->host;
      record.port = entry->record()->port;
      if (!list.SetConnect(n, Endpoint(std::move(record)))) return false;
    }
  }
  return true;
}

void ApplyMode(ConfigKey& key, int mode) {
  // All lists change together or none does.
  endpoint::StoreTransaction transaction(ConfigKey::kCurrentUser);
  if (!transaction.ok()) return;
  if (!servers::WriteNumber(key, config::kNetworkMode, mode)) return;
  if (!RewriteServerEntries(TemplateFor(mode))) return;
  transaction.Commit();
}

}  // namespace

int SetNetType(int type) {
  ConfigKey key(ConfigKey::kCurrentUser, config::kKeyCurrentConfiguration, false, true);
  if (type >= 0) {
    servers::WriteNumber(key, config::kNetworkType, type);
    return -1;
  }
  if (const std::optional<int32_t> stored = servers::ReadNumber(key, config::kNetworkType)) {
    return *stored;
  }
  // Stored so that the next read finds a value.
  servers::WriteNumber(key, config::kNetworkType, config::kDefaultNetworkType);
  return config::kDefaultNetworkType;
}

void ApplyNetworkMode(int* mode) {
  if (mode == nullptr) return;
  ConfigKey key(ConfigKey::kCurrentUser, config::kKeyCurrentConfiguration, false, true);
  if (*mode == kNetworkModeRead) {
    if (const std::optional<int32_t> stored = servers::ReadNumber(key, config::kNetworkMode)) {
      *mode = *stored;
      // A stored mode is only reported, without touching the entries.
      return;
    }
    *mode = config::kDefaultNetworkMode;
    ApplyMode(key, config::kDefaultNetworkMode);
    return;
  }
  // A mode of 4 or -2 ends here with nothing written, and so does an out-of-range stored mode that
  // ReapplyNetworkMode has just read.
  if (*mode < config::kNetworkModeMin || *mode > config::kNetworkModeMax) return;
  ApplyMode(key, *mode);
}

void ReapplyNetworkMode() {
  // The first call reads the mode into `mode`, the second applies what it read.
  int mode = kNetworkModeRead;
  // With 2 stored, this call sets `mode` to 2 and the next rewrites the entries for it. With none
  // stored, this one already applies the default and the next repeats it.
  ApplyNetworkMode(&mode);
  ApplyNetworkMode(&mode);
}

}  // namespace morvelta
