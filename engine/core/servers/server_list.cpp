/*
 * Keeps the current user's choice of server in the configuration store and answers queries about
 * it. Changes go through SetServer: StoreCurrentServer records the code and id, then either
 * ReplaceConnectEntries installs one host and port or ImportNewConnectEntries adds the records of
 * a file. GetServers calls SetServer itself when no server is stored, so a query can write. Steps
 * that belong together run inside a StoreTransaction, and a failed step returns without reaching
 * Commit.
 */
#include "engine/core/servers/server_list.h"

#include <string.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/config/config_key.h"
#include "engine/core/config/config_values.h"
#include "engine/core/endpoint/endpoint.h"
#include "engine/core/endpoint/endpoint_list.h"
#include "engine/core/endpoint/store_transaction.h"
#include "engine/core/servers/server_id.h"
#include "engine/core/servers/server_list_file.h"
#include "engine/core/servers/setting_io.h"
#include "engine/core/util/bounded_text.h"

namespace morvelta {
namespace {

constexpr char kTcpProtocol[] = "TCP";

// Current configuration\Server and the code's key with its server id sub key.
bool StoreCurrentServer(const char* id, const ServerId& parsed) {
  // Opened inside SetServer's own transaction when a port was given, and on its own when a file
  // was.
  endpoint::StoreTransaction transaction(ConfigKey::kCurrentUser);
  if (!transaction.ok()) return false;
  ConfigKey current(ConfigKey::kCurrentUser, config::kKeyCurrentConfiguration, false, true);
  if (!servers::WriteText(current, config::kServer, parsed.code)) return false;
  const std::string code_path = std::string(config::kKeyServers) + "\\" + parsed.code;
  ConfigKey code_key(ConfigKey::kCurrentUser, code_path.c_str(), false, true);
  if (!servers::WriteText(code_key, config::kHomeBroker, id)) return false;
  // Nothing is written into this key; opening it is what adds the sub key, DEMO\DEMO:1 under
  // Servers for the id "DEMO:1".
  const ConfigKey id_key(ConfigKey::kCurrentUser, (code_path + "\\" + id).c_str(), false, true);
  if (!id_key.IsOpen()) return false;
  // The limit 0 cuts the text to nothing, but the optional still tells whether a desk is stored.
  // An existing one is kept; otherwise the code with the default suffix is written.
  if (!servers::ReadText(code_key, config::kDesk, 0) &&
      !servers::WriteText(code_key, config::kDesk, parsed.code + config::kDefaultDeskSuffix)) {
    return false;
  }
  return transaction.Commit();
}

bool ReplaceConnectEntries(const char* id, const char* host, uint16_t port) {
  EndpointList list;
  if (!list.Open(id, ConfigKey::kCurrentUser)) return false;
  const Endpoint endpoint(host, port, kTcpProtocol, nullptr, 0, nullptr, nullptr, 0, nullptr, 0,
                          nullptr, nullptr);
  endpoint::StoreTransaction transaction(ConfigKey::kCurrentUser);
  // The old entries go first, so the new one ends up as the only one; a failure anywhere in the
  // chain skips Commit.
  return transaction.ok() && list.RemoveAllConnect() && list.AddConnect(endpoint) == 1 &&
         transaction.Commit();
}

}  // namespace

std::string DefaultServerId() {
  const ConfigKey key(ConfigKey::kCurrentUser, config::kKeyCurrentConfiguration, true, false);
  const std::optional<std::string> stored =
      servers::ReadText(key, config::kDefaultServer, servers::kServerEntryBytes);
  // The installer's value counts only as a full id: "DEMO" without a number falls through to the
  // built-in one.
  if (stored && IsServerId(*stored)) return *stored;
  return servers::kDefaultServerId;
}

int GetServers(int capacity, char (*entries)[servers::kServerEntryBytes], int* marker) {
  // One entry is always left for the current code.
  if (capacity < 2 || entries == nullptr) return 0;
  int count = 0;
  {
    // The inner scope closes the keys of this walk before SetServer writes below the same path.
    ConfigKey list(ConfigKey::kCurrentUser, config::kKeyServers, true, false);
    list.BeginEnum(true);
    ConfigKey code;
    // The count is tested before the next key is fetched; a capacity of 5 takes at most 4 codes.
    while (count < capacity - 1 && list.NextSubKey(code)) {
      CopyTextBounded(code.LeafName(), entries[count], servers::kServerEntryBytes);
      ++count;
    }
  }
  if (count == 0) {
    const std::string id = DefaultServerId();
    const std::string port = std::to_string(servers::kDefaultServerPort);
    SetServer(id.c_str(), servers::kDefaultServerHost, port.c_str());
    // The program compares codes with these entries, so the code rather than the id.
    CopyTextBounded(id.substr(0, config::kServerCodeChars), entries[0], servers::kServerEntryBytes);
    // The four characters fill the int exactly, as sizeof *marker is 4.
    if (marker != nullptr) ::memcpy(marker, servers::kDefaultMarker, sizeof *marker);
    count = 1;
  }
  // Read after the possible SetServer, so a first start that stores "DEMO:1" returns 2 with "DEMO"
  // in both entries.
  const ConfigKey current(ConfigKey::kCurrentUser, config::kKeyCurrentConfiguration, true, false);
  // Too long or missing leaves the entry as it was.
  current.GetValue(entries[count], static_cast<int>(servers::kServerEntryBytes), ConfigKey::kText,
                   config::kServer);
  return count + 1;
}

int GetDefaultServer(char* name) {
  if (name == nullptr) return -1;
  const ConfigKey key(ConfigKey::kCurrentUser, config::kKeyCurrentConfiguration, true, false);
  const std::optional<std::string> stored =
      servers::ReadText(key, config::kDefaultServer, servers::kDefaultServerNameBytes - 1);
  CopyTextBounded(stored.value_or(std::string()), name, servers::kDefaultServerNameBytes);
  return 0;
}

void SetServer(const char* id, const char* host_or_file, const char* port) {
  ServerId parsed;
  if (!ParseServerId(id, &parsed) || host_or_file == nullptr || *host_or_file == '\0') return;
  uint16_t port_number = 0;
  // With a port, `host_or_file` is a host and must fit a one-byte length, so strnlen looks at 256
  // bytes at most. Without one it is a file path and this limit does not apply.
  if (port != nullptr) {
    // Refused before anything is stored, so a bad command line changes nothing.
    if (!ParsePortText(port, &port_number) ||
        ::strnlen(host_or_file, servers::kMaxHostChars + 1) > servers::kMaxHostChars) {
      return;
    }
  }
  if (port != nullptr) {
    // The server and its one way in change together.
    endpoint::StoreTransaction transaction(ConfigKey::kCurrentUser);
    if (transaction.ok() && StoreCurrentServer(id, parsed) &&
        ReplaceConnectEntries(id, host_or_file, port_number)) {
      transaction.Commit();
    }
    return;
  }
  // Committed before the file is opened, so an unreadable file still leaves `id` as the current
  // server, with its connect entries unchanged.
  if (!StoreCurrentServer(id, parsed)) return;
  std::vector<uint8_t> content;
  if (!servers::ReadServerListFile(host_or_file, &content)) return;
  ImportNewConnectEntries(id, content.data(), content.size());
}

}  // namespace morvelta
