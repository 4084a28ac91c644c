/*
 * Reads, resets or changes the manual port of the current server and carries a change into that
 * server's stored connect lists. A write goes from SetManualPort to ApplyManualPort, which
 * compares the new port with the stored one and then handles each server id's list in a
 * transaction of its own. The port value itself is stored last, because the list pass needs the
 * old value to recognise the entries it has to rewrite.
 */
#include "engine/core/servers/manual_port.h"

#include <memory>
#include <optional>
#include <vector>

#include "engine/core/config/config_key.h"
#include "engine/core/config/config_values.h"
#include "engine/core/endpoint/endpoint.h"
#include "engine/core/endpoint/endpoint_list.h"
#include "engine/core/endpoint/store_transaction.h"
#include "engine/core/servers/server_defaults.h"
#include "engine/core/servers/server_endpoints.h"
#include "engine/core/servers/server_id.h"
#include "engine/core/servers/setting_io.h"

namespace morvelta {
namespace {

constexpr uint16_t kDefaultPort = servers::kDefaultServerPort;
// Lists longer than this are taken to be managed by the service: no copy is added.
constexpr int kMaxEntriesForCopy = 5;

std::string CodePath(const std::string& code) {
  return std::string(config::kKeyServers) + "\\" + code;
}

// The stored manual port of `code`; a missing or unusable one becomes the default and is
// stored. False when the code's key is missing or the default cannot be stored.
bool ReadManualPort(const std::string& code, uint16_t* out) {
  ConfigKey key(ConfigKey::kCurrentUser, CodePath(code).c_str(), false, false);
  if (!key.IsOpen()) return false;
  const std::optional<int32_t> stored = servers::ReadNumber(key, config::kManualPort);
  // A stored 0 or 70000 fails this test just like a missing value and is overwritten with the
  // default below.
  if (stored && *stored >= 1 && *stored <= 0xFFFF) {
    *out = static_cast<uint16_t>(*stored);
    return true;
  }
  if (!servers::WriteNumber(key, config::kManualPort, kDefaultPort)) return false;
  *out = kDefaultPort;
  return true;
}

bool WriteManualPort(const std::string& code, uint16_t port) {
  ConfigKey key(ConfigKey::kCurrentUser, CodePath(code).c_str(), false, true);
  return servers::WriteNumber(key, config::kManualPort, port);
}

uint16_t EntryPort(const std::string& name, int n) {
  const ConfigKey key(ConfigKey::kCurrentUser, servers::ConnectEntryPath(name, n).c_str(), true,
                      false);
  const std::optional<int32_t> port = servers::ReadNumber(key, config::kEndpointPort);
  // An unusable port reads as 0, which cannot match a requested port because SetManualPort refuses
  // 0.
  return port && *port > 0 && *port <= 0xFFFF ? static_cast<uint16_t>(*port) : 0;
}

bool WriteEntryPort(const std::string& name, int n, uint16_t port) {
  ConfigKey key(ConfigKey::kCurrentUser, servers::ConnectEntryPath(name, n).c_str(), false, false);
  return servers::WriteNumber(key, config::kEndpointPort, port);
}

// One server id's list, in one transaction.
bool ApplyToList(const std::string& name, uint16_t new_port, uint16_t current) {
  EndpointList list;
  // A list that does not open counts as done, so the remaining server ids are still handled.
  if (!list.Open(name.c_str(), ConfigKey::kCurrentUser)) return true;
  endpoint::StoreTransaction transaction(ConfigKey::kCurrentUser);
  if (!transaction.ok()) return false;
  const int count = list.ConnectCount();
  // Slot 0 stays unused so that an index equals the 1-based entry number.
  std::vector<uint16_t> ports(static_cast<size_t>(count) + 1, 0);
  for (int n = 1; n <= count; ++n) ports[n] = EntryPort(name, n);

  for (int n = 1; n <= count; ++n) {
    if (ports[n] != new_port) continue;
    return (n == 1 || list.MoveConnectToFront(n)) && transaction.Commit();
  }

  int first_changed = 0;
  // With current port 8000, new port 7000 and entries on 9000, 8000 and 8000 (9000 not being the
  // default), entries 2 and 3 become 7000 and entry 2 then goes to the front. The move waits until
  // the loop is over because it changes the numbering that `ports` and the writes rely on.
  for (int n = 1; n <= count; ++n) {
    if (ports[n] != current && ports[n] != kDefaultPort) continue;
    if (!WriteEntryPort(name, n, new_port)) return false;
    if (first_changed == 0) first_changed = n;
  }
  if (first_changed != 0) {
    return (first_changed == 1 || list.MoveConnectToFront(first_changed)) && transaction.Commit();
  }

  if (count >= 1 && count <= kMaxEntriesForCopy) {
    std::unique_ptr<Endpoint> copy = list.GetConnect(1);
    if (!copy || !copy->SetPort(new_port) || !list.AddConnectFirst(*copy)) return false;
  }
  // Also reached with nothing changed, for an empty list or one above the copy limit; that counts
  // as success.
  return transaction.Commit();
}

}  // namespace

int ApplyManualPort(uint16_t new_port, const std::string& code) {
  uint16_t current = kDefaultPort;
  // The result can be ignored: on failure `current` keeps the default port.
  ReadManualPort(code, &current);
  if (new_port == current) return kApplyPortUnchanged;
  for (const std::string& name : servers::ServerEndpointNames(code)) {
    // Lists committed before a failure keep the new port. A repeated call finds their entry
    // already on it and only moves it to the front.
    if (!ApplyToList(name, new_port, current)) return kApplyPortWriteFailed;
  }
  return kApplyPortDone;
}

int SetManualPort(uint16_t* port, int op) {
  if (port == nullptr) return kManualPortNullPort;
  std::string code;
  switch (op) {
    case kManualPortRead: {
      uint16_t stored = 0;
      if (!GetCurrentServerCode(&code) || !ReadManualPort(code, &stored)) {
        return kManualPortNoServer;
      }
      *port = stored;
      return kManualPortOk;
    }
    case kManualPortDefault:
      *port = kDefaultPort;
      return kManualPortOk;
    case kManualPortWriteDefault:
      *port = kDefaultPort;
      [[fallthrough]];
    case kManualPortWrite: {
      // Port 0 would store an absent port in every entry.
      if (*port == 0) return kManualPortBadArgument;
      if (!GetCurrentServerCode(&code)) return kManualPortNoServer;
      const int applied = ApplyManualPort(*port, code);
      // Shifts the answer into ManualPortResult: unchanged 1 becomes 4 (already current), write
      // failed 3 becomes 6 (entry not written).
      if (applied != kApplyPortDone) return applied + 3;
      return WriteManualPort(code, *port) ? kManualPortOk : kManualPortNoServer;
    }
    default:
      return kManualPortBadArgument;
  }
}

}  // namespace morvelta
