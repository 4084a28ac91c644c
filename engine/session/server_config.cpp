/*
 * Brings the stored settings of the current server code into a consistent state and loads them
 * into a ServerState. The code is settled first, because the key paths used afterwards are built
 * from it; the home broker, the broker list, the own endpoint name and the key follow in that
 * order. Loading also repairs: missing or malformed names are replaced, and broker keys without a
 * usable connect entry are deleted. The endpoint name and the server id work in both directions:
 * given, they are stored; empty, they come back filled in.
 */
#include "engine/session/server_config.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "engine/core/config/config_key.h"
#include "engine/core/config/config_values.h"
#include "engine/core/endpoint/accept_endpoint.h"
#include "engine/core/endpoint/endpoint.h"
#include "engine/core/endpoint/endpoint_list.h"
#include "engine/core/endpoint/store_transaction.h"
#include "engine/core/servers/server_defaults.h"
#include "engine/core/servers/server_id.h"
#include "engine/core/servers/server_list.h"
#include "engine/core/servers/setting_io.h"
#include "engine/session/session_constants.h"
#include "engine/session/temporary_name.h"
#include "platform/registry/protected_text.h"

namespace morvelta {
namespace {

// Each restart of the sub-key walk follows a deletion, so the walk ends; this only bounds a
// store that keeps answering with keys it cannot delete.
constexpr int kMaxListPasses = 10000;
constexpr std::size_t kMaxStoredNameChars = 255;

std::string CodePath(std::string_view code) {
  return std::string(config::kKeyServers) + "\\" + std::string(code);
}

// An id shorter than the code length comes back whole, so a bare code passes through unchanged.
std::string CodeOf(std::string_view id) {
  return std::string(id.substr(0, config::kServerCodeChars));
}

bool WriteServerCode(const std::string& code) {
  ConfigKey current(ConfigKey::kCurrentUser, config::kKeyCurrentConfiguration, false, true);
  return servers::WriteText(current, config::kServer, code);
}

// Asks the same question as KeepUsableConnectEntries but changes nothing in the store. Entry
// numbers start at 1.
bool HasUsableConnectEntry(const std::string& name) {
  EndpointList list;
  if (!list.Open(name.c_str(), ConfigKey::kCurrentUser)) return false;
  for (int n = 1; n <= list.ConnectCount(); ++n) {
    const std::unique_ptr<Endpoint> entry = list.GetConnect(n);
    if (entry && entry->IsValid() && entry->GetHost() != nullptr && entry->GetPort() != 0 &&
        entry->GetProtocol() != nullptr) {
      return true;
    }
  }
  return false;
}

// Removes the entries nobody can connect through; whether any is left.
bool KeepUsableConnectEntries(const std::string& name) {
  EndpointList list;
  if (!list.Open(name.c_str(), ConfigKey::kCurrentUser)) return false;
  // Counts down so that removing an entry cannot shift the numbers of those still to be checked.
  for (int n = list.ConnectCount(); n >= 1; --n) {
    const std::unique_ptr<Endpoint> entry = list.GetConnect(n);
    const bool usable = entry && entry->IsValid() && entry->GetHost() != nullptr &&
                        entry->GetPort() != 0 && entry->GetProtocol() != nullptr;
    if (!usable) list.RemoveConnect(n);
  }
  return list.ConnectCount() > 0;
}

void StoreDefaultEndpoint(const std::string& broker) {
  EndpointList list;
  if (!list.Open(broker.c_str(), ConfigKey::kCurrentUser)) return;
  const Endpoint endpoint(servers::kDefaultServerHost, servers::kDefaultServerPort, kTcpProtocol,
                          nullptr, 0, nullptr, nullptr, 0, nullptr, 0, nullptr, nullptr);
  endpoint::StoreTransaction transaction(ConfigKey::kCurrentUser);
  // The commit is reached only if the old entries went and exactly one new entry was added, so a
  // failed addition does not commit an emptied list.
  if (transaction.ok() && list.RemoveAllConnect() && list.AddConnect(endpoint) == 1) {
    transaction.Commit();
  }
}

// Leaves the own endpoint with a single accept entry, replacing whatever was stored for that name
// before.
void SetOwnAcceptEntry(const std::string& name) {
  EndpointList list;
  if (!list.Open(name.c_str(), ConfigKey::kCurrentUser)) return;
  const AcceptEndpoint accept(kAllCurrentHost, kStoredListenPort, kTcpProtocol);
  endpoint::StoreTransaction transaction(ConfigKey::kCurrentUser);
  if (transaction.ok() && list.RemoveAllAccept() && list.AddAccept(accept) == 1) {
    transaction.Commit();
  }
}

// Step 1: the current server code from the id, or the id from the stored code.
void StoreServerId(std::string* server_id) {
  // Without an id to fill or store, nothing happens here; LoadCode then falls back to the default
  // code if none is stored.
  if (server_id == nullptr) return;
  if (!server_id->empty()) {
    WriteServerCode(CodeOf(*server_id));
    return;
  }
  std::string code;
  if (GetCurrentServerCode(&code)) {
    *server_id = code;
    return;
  }
  *server_id = DefaultServerId();
  WriteServerCode(CodeOf(*server_id));
}

// Steps 2 and 3: the code, its Desk and its home broker.
std::string LoadCode(const std::string* server_id) {
  std::string code;
  if (!GetCurrentServerCode(&code)) {
    code = CodeOf(DefaultServerId());
    WriteServerCode(code);
  }
  ConfigKey code_key(ConfigKey::kCurrentUser, CodePath(code).c_str(), false, true);
  // Written only when absent, so an existing Desk value is kept.
  if (!servers::ReadText(code_key, config::kDesk, 0)) {
    servers::WriteText(code_key, config::kDesk, code + config::kDefaultDeskSuffix);
  }
  ServerId parsed;
  // A given id that parses replaces the stored home broker. Otherwise the stored one stays if it
  // is well formed.
  if (server_id != nullptr && ParseServerId(server_id->c_str(), &parsed)) {
    servers::WriteText(code_key, config::kHomeBroker, *server_id);
  } else {
    const std::optional<std::string> home =
        servers::ReadText(code_key, config::kHomeBroker, kMaxStoredNameChars);
    // A home broker that is no broker name would become a key component: replaced.
    if (!home || !IsServerId(*home)) {
      servers::WriteText(code_key, config::kHomeBroker, code + ":1");
    }
  }
  return code;
}

std::string ReadHomeBroker(const std::string& code) {
  const ConfigKey code_key(ConfigKey::kCurrentUser, CodePath(code).c_str(), true, false);
  const std::optional<std::string> home =
      servers::ReadText(code_key, config::kHomeBroker, kMaxStoredNameChars);
  if (home && IsServerId(*home)) return *home;
  // The same fallback that LoadCode stores, so the caller gets a well-formed name even if that
  // write did not succeed.
  return code + ":1";
}

// Step 6: the own endpoint name and, with a given name, its key.
void StoreEndpointName(const ServerState& state, std::string& endpoint_name,
                       const std::string& code, kx::Random& random) {
  ConfigKey code_key(ConfigKey::kCurrentUser, CodePath(code).c_str(), false, true);
  if (!endpoint_name.empty()) {
    const std::optional<std::string> previous =
        servers::ReadText(code_key, config::kEndpoint, kMaxStoredNameChars);
    // The endpoint lists belong to the old name and must go before that name is overwritten, as it
    // is the only handle on them here.
    if (previous && !previous->empty() && *previous != endpoint_name) {
      EndpointList::DeleteServerEndpoints(previous->c_str(), ConfigKey::kCurrentUser);
    }
    // The key is written only after its name was stored, so a new key does not end up beside an
    // old name.
    if (servers::WriteText(code_key, config::kEndpoint, endpoint_name)) {
      code_key.SetProtectedText(config::kEndpointKey, state.key.c_str());
    }
    return;
  }
  const std::optional<std::string> stored =
      servers::ReadText(code_key, config::kEndpoint, kMaxStoredNameChars);
  // A temporary name whose number happens to be small has the form of a registered name too.
  if (stored && IsServerId(*stored) && !IsTemporaryName(*stored)) {
    endpoint_name = *stored;
    return;
  }
  endpoint_name = MakeTemporaryName(random);
  servers::WriteText(code_key, config::kEndpoint, endpoint_name);
  // Blanks the stored key, since one left from an earlier name would otherwise be loaded for this
  // temporary name.
  code_key.SetProtectedText(config::kEndpointKey, "");
}

void LoadKey(ServerState& state, const std::string& code) {
  const ConfigKey code_key(ConfigKey::kCurrentUser, CodePath(code).c_str(), true, false);
  std::optional<std::string> key =
      servers::ReadSecret(code_key, config::kEndpointKey, kMaxEndpointKeyChars);
  // Whatever the caller had in the state is wiped first; without a stored key the state's key
  // stays empty.
  state.ClearKey();
  if (key) {
    state.key = *key;
    // The local copy is overwritten too, as the string's destructor would free the memory with the
    // key still in it.
    kx::SecureZero(key->data(), key->size());
  }
}

struct Collected {
  std::string name;
  uint32_t last_update = 0;
};

// One walk over the code's sub keys; false when it deleted one and must start again.
bool CollectBrokers(ConfigKey& parent, std::vector<Collected>& out) {
  // A walk that ended in a deletion leaves partial results, which the next walk must not add to.
  out.clear();
  parent.BeginEnum(true);
  ConfigKey sub;
  while (out.size() < kMaxServerSubKeys && parent.NextSubKey(sub)) {
    const std::string name = sub.LeafName() != nullptr ? sub.LeafName() : "";
    if (name.empty()) continue;
    if (!IsServerId(name)) {
      // Lets go of the handle on the sub key before that key is deleted.
      sub = ConfigKey();
      const bool deleted = parent.DeleteSubKey(name.c_str());
      EndpointList::DeleteServerEndpoints(name.c_str(), ConfigKey::kCurrentUser);
      // A successful deletion disturbs the enumeration, so the caller starts over. A key that
      // could not be deleted is skipped, or the walk would keep restarting on it.
      if (deleted) return false;
      continue;
    }
    if (KeepUsableConnectEntries(name)) {
      const std::optional<int32_t> seconds = servers::ReadNumber(sub, config::kLastUpdate);
      // Without a time the broker counts as 0 and sorts last. The unsigned cast keeps order past
      // the signed range: a stored -2147483648 becomes 2147483648, later than 2147483647.
      out.push_back({name, static_cast<uint32_t>(seconds.value_or(0))});
      continue;
    }
    sub = ConfigKey();
    if (parent.DeleteSubKey(name.c_str())) return false;
  }
  return true;
}

}  // namespace

ServerState::~ServerState() { ClearKey(); }

// Overwrites the characters before clearing, because clear() alone leaves them in the buffer.
void ServerState::ClearKey() {
  kx::SecureZero(key.data(), key.size());
  key.clear();
}

void LoadServerList(std::string_view code, BrokerList& list) {
  list.Clear();
  // The code becomes part of a key path, so anything that is not a single valid component is
  // refused before it could address another key.
  if (code.empty() || !ConfigKey::IsValidComponent(code)) return;
  ConfigKey parent(ConfigKey::kCurrentUser, CodePath(code).c_str(), false, false);
  if (!parent.IsOpen()) return;
  std::vector<Collected> collected;
  // The condition does all the work: CollectBrokers runs again until a walk completes without a
  // deletion.
  for (int pass = 0; pass < kMaxListPasses && !CollectBrokers(parent, collected); ++pass) {
  }
  // Most recently updated first; equal times keep their enumeration order. Times 500, 900, 500
  // give the second broker, then the first, then the third.
  std::stable_sort(collected.begin(), collected.end(), [](const Collected& a, const Collected& b) {
    return a.last_update > b.last_update;
  });
  for (const Collected& broker : collected) list.Add(broker.name);
}

void LoadServerConfig(ServerState& state, std::string& endpoint_name, std::string* server_id,
                      kx::Random& random) {
  // One commit for the whole load: each write on its own would wait for the disk.
  endpoint::StoreTransaction transaction(ConfigKey::kCurrentUser);
  StoreServerId(server_id);
  const std::string code = LoadCode(server_id);

  std::string home = ReadHomeBroker(code);
  LoadServerList(code, state.brokers);
  // Only the default server's code has a built-in address to fall back on; for other codes a home
  // broker without a usable entry gets none here.
  if (code == CodeOf(DefaultServerId()) && !HasUsableConnectEntry(home)) {
    StoreDefaultEndpoint(home);
  }
  {
    // Opened just so that the home broker's key exists; the first walk may have deleted it, and
    // the second finds brokers by their sub keys.
    const ConfigKey broker_key(ConfigKey::kCurrentUser, (CodePath(code) + "\\" + home).c_str(),
                               false, true);
  }
  LoadServerList(code, state.brokers);
  state.code = code;
  state.home_broker = ReadHomeBroker(code);

  // Must run before the two calls below: it fills in an empty endpoint name, which the accept
  // entry needs, and stores the key from the state, which LoadKey wipes and reads back.
  StoreEndpointName(state, endpoint_name, code, random);
  SetOwnAcceptEntry(endpoint_name);
  LoadKey(state, code);
  if (transaction.ok()) transaction.Commit();
}

}  // namespace morvelta
