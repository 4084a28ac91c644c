/*
 * Manages a named list of endpoints in the configuration store, where entries are subkeys numbered
 * from 1 under a prefix for each kind. Nothing is cached: each count or get opens the keys anew.
 * Changes run inside a StoreTransaction that covers both finding the number and writing the entry,
 * and WriteConnect and WriteAccept open a nested one for the entry itself. Every path must reach
 * Commit to keep its changes.
 */
#include "engine/core/endpoint/endpoint_list.h"

#include <string>

#include "engine/core/config/config_key.h"
#include "engine/core/config/config_values.h"
#include "engine/core/endpoint/endpoint_constants.h"
#include "engine/core/endpoint/endpoint_entry.h"
#include "engine/core/endpoint/store_transaction.h"

namespace morvelta {

EndpointList::EndpointList() = default;

EndpointList::EndpointList(const char* name, int hive) { Open(name, hive); }

// The name becomes a single component of ListPath, so a backslash would make it reach into another
// level of keys.
bool EndpointList::IsValidName(std::string_view name) {
  return !name.empty() && name.size() <= endpoint::kMaxEndpointNameChars &&
         name.find('\\') == std::string_view::npos && ConfigKey::IsValidComponent(name);
}

bool EndpointList::Open(const char* name, int hive) {
  // Cleared first, so a failed Open does not leave the list pointing at the previous name.
  name_.clear();
  // Any hive value other than kLocalMachine selects the current user.
  hive_ = hive == ConfigKey::kLocalMachine ? ConfigKey::kLocalMachine : ConfigKey::kCurrentUser;
  if (name == nullptr || !IsValidName(name)) return false;
  name_ = name;
  return true;
}

std::string EndpointList::ListPath() const {
  return std::string(config::kKeyEndpoints) + "\\" + name_;
}

std::string EndpointList::EntryPath(const char* prefix, int n) const {
  return ListPath() + "\\" + prefix + std::to_string(n);
}

// Probes 1, 2, 3 and so on until a key does not open. Entries must therefore be numbered without
// gaps: with 1, 2 and 4 stored the count is 2, and the next append goes to 3.
int EndpointList::CountOf(const char* prefix) const {
  if (!IsValid()) return 0;
  int count = 0;
  while (ConfigKey(hive_, EntryPath(prefix, count + 1).c_str(), true, false).IsOpen()) ++count;
  return count;
}

int EndpointList::ConnectCount() const { return CountOf(config::kEndpointConnectTcpPrefix); }
int EndpointList::AcceptCount() const { return CountOf(config::kEndpointAcceptTcpPrefix); }
int EndpointList::AcceptUdpCount() const { return CountOf(config::kEndpointAcceptUdpPrefix); }

std::unique_ptr<Endpoint> EndpointList::GetConnect(int n) const {
  if (!IsValid() || n < 1) return nullptr;
  const ConfigKey key(hive_, EntryPath(config::kEndpointConnectTcpPrefix, n).c_str(), true, false);
  if (!key.IsOpen()) return nullptr;
  // The record constructor keeps the fields as read; the caller owns the returned object, and
  // changing it does not touch the store.
  return std::make_unique<Endpoint>(endpoint::ReadConnectEntry(key));
}

std::unique_ptr<AcceptEndpoint> EndpointList::GetAccept(int n) const {
  if (!IsValid() || n < 1) return nullptr;
  const ConfigKey key(hive_, EntryPath(config::kEndpointAcceptTcpPrefix, n).c_str(), true, false);
  if (!key.IsOpen()) return nullptr;
  const AcceptRecord record = endpoint::ReadAcceptEntry(key);
  // The constructor copies both texts, so the local record may go away. An empty text stays empty
  // and reads back as null.
  return std::make_unique<AcceptEndpoint>(record.host.c_str(), record.port,
                                          record.protocol.c_str());
}

bool EndpointList::WriteConnect(int n, const EndpointRecord& record) {
  // A savepoint of its own: a failed write leaves the entry as it was.
  endpoint::StoreTransaction transaction(hive_);
  if (!transaction.ok()) return false;
  const char* prefix = config::kEndpointConnectTcpPrefix;
  ConfigKey list_key(hive_, ListPath().c_str(), false, true);
  if (!list_key.IsOpen()) return false;
  const std::string entry = prefix + std::to_string(n);
  // Deleting the whole entry is needed because the writers skip absent fields: an old proxy
  // password would otherwise remain under an entry that no longer has a proxy.
  list_key.DeleteSubKey(entry.c_str());  // absent when appending
  ConfigKey key(hive_, EntryPath(prefix, n).c_str(), false, true);
  // Commit comes last in the chain, so it runs only after the key opened and every value was
  // written.
  return key.IsOpen() && endpoint::WriteConnectEntry(key, record) && transaction.Commit();
}

bool EndpointList::WriteAccept(int n, const AcceptRecord& record) {
  // Same steps as WriteConnect: the nested transaction lets the old entry come back if a value
  // cannot be written.
  endpoint::StoreTransaction transaction(hive_);
  if (!transaction.ok()) return false;
  const char* prefix = config::kEndpointAcceptTcpPrefix;
  ConfigKey list_key(hive_, ListPath().c_str(), false, true);
  if (!list_key.IsOpen()) return false;
  const std::string entry = prefix + std::to_string(n);
  list_key.DeleteSubKey(entry.c_str());
  ConfigKey key(hive_, EntryPath(prefix, n).c_str(), false, true);
  return key.IsOpen() && endpoint::WriteAcceptEntry(key, record) && transaction.Commit();
}

// Replaces entry n, or appends when n is -1. With three entries, -1 writes entry 4, while 0, 4 and
// 5 are refused, so a caller cannot open a gap that would end the count early.
bool EndpointList::SetConnect(int n, const Endpoint& endpoint) {
  if (!IsValid() || endpoint.record() == nullptr) return false;
  // The count and the write belong together: another writer must not append between.
  endpoint::StoreTransaction transaction(hive_);
  if (!transaction.ok()) return false;
  const int count = ConnectCount();
  if (n == -1) {
    n = count + 1;
  } else if (n < 1 || n > count) {
    return false;
  }
  // The inner commit in WriteConnect is not enough; this outer one must succeed as well.
  return WriteConnect(n, *endpoint.record()) && transaction.Commit();
}

// Returns the new entry's number, which is at least 1, so 0 can stand for failure.
int EndpointList::AddConnect(const Endpoint& endpoint) {
  if (!IsValid() || endpoint.record() == nullptr) return 0;
  endpoint::StoreTransaction transaction(hive_);
  if (!transaction.ok()) return 0;
  const int n = ConnectCount() + 1;
  return WriteConnect(n, *endpoint.record()) && transaction.Commit() ? n : 0;
}

int EndpointList::AddAccept(const AcceptEndpoint& accept) {
  if (!IsValid() || accept.record() == nullptr) return 0;
  endpoint::StoreTransaction transaction(hive_);
  if (!transaction.ok()) return 0;
  // Accept entries have their own prefix and numbering, independent of the connect entries.
  const int n = AcceptCount() + 1;
  return WriteAccept(n, *accept.record()) && transaction.Commit() ? n : 0;
}

// Removes the list's key from its parent, so connect and accept entries go together.
bool EndpointList::DeleteAll() {
  if (!IsValid()) return false;
  ConfigKey endpoints(hive_, config::kKeyEndpoints, false, false);
  return endpoints.DeleteSubKey(name_.c_str());
}

bool EndpointList::DeleteServerEndpoints(const char* name, int hive) {
  EndpointList list;
  // DeleteAll is reached only when Open accepted the name.
  return list.Open(name, hive) && list.DeleteAll();
}

}  // namespace morvelta
