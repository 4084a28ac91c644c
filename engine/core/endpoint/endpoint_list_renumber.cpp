// The EndpointList operations that renumber entries. Each runs in one store transaction,
// so a failure half-way rolls back to the old list instead of leaving a gap that would
// end the list early.

#include <string>

#include "engine/core/config/config_key.h"
#include "engine/core/config/config_values.h"
#include "engine/core/endpoint/endpoint_constants.h"
#include "engine/core/endpoint/endpoint_list.h"
#include "engine/core/endpoint/store_transaction.h"

namespace morvelta {
namespace {

std::string ConnectName(int n) { return config::kEndpointConnectTcpPrefix + std::to_string(n); }

bool RenameEntry(ConfigKey& list_key, int from, const std::string& to) {
  return list_key.RenameSubKey(ConnectName(from).c_str(), to.c_str());
}

// The caller holds the transaction.
bool MoveToFrontLocked(ConfigKey& list_key, int n) {
  // Entry n steps aside under a temporary name first, which frees number n for the entry below it.
  const std::string parked = ConnectName(n) + endpoint::kMoveTemporarySuffix;
  // A parking key left by an older version would be merged into, carrying stale values.
  list_key.DeleteSubKey(parked.c_str());
  if (!RenameEntry(list_key, n, parked)) return false;
  // Runs downwards so that each target name is already free. With n = 3, entry 3 is parked, 2
  // becomes 3, 1 becomes 2, and the parked entry then becomes 1. Going upwards would rename 1 onto
  // a 2 that still exists.
  for (int m = n - 1; m >= 1; --m) {
    if (!RenameEntry(list_key, m, ConnectName(m + 1))) return false;
  }
  return list_key.RenameSubKey(parked.c_str(), ConnectName(1).c_str());
}

}  // namespace

bool EndpointList::MoveConnectToFront(int n) {
  if (!IsValid() || n < 2) return false;
  endpoint::StoreTransaction transaction(hive_);
  // The count is read once the transaction is open, so another list on the same name cannot change
  // it before the renames.
  if (!transaction.ok() || n > ConnectCount()) return false;
  ConfigKey list_key(hive_, ListPath().c_str(), false, false);
  return list_key.IsOpen() && MoveToFrontLocked(list_key, n) && transaction.Commit();
}

bool EndpointList::AddConnectFirst(const Endpoint& endpoint) {
  if (!IsValid() || endpoint.record() == nullptr) return false;
  endpoint::StoreTransaction transaction(hive_);
  if (!transaction.ok()) return false;
  // The append happens inside the transaction opened above, so a failed move takes the new entry
  // away again.
  const int n = AddConnect(endpoint);
  if (n == 0) return false;
  // In a list that was empty the new entry is number 1 and already in front.
  if (n > 1) {
    ConfigKey list_key(hive_, ListPath().c_str(), false, false);
    if (!list_key.IsOpen() || !MoveToFrontLocked(list_key, n)) return false;
  }
  return transaction.Commit();
}

bool EndpointList::RemoveConnect(int n) {
  if (!IsValid() || n < 1) return false;
  endpoint::StoreTransaction transaction(hive_);
  if (!transaction.ok()) return false;
  // Taken before the deletion, because counting stops at the first missing number: with entry 2 of
  // 4 gone, it would give 1.
  const int count = ConnectCount();
  if (n > count) return false;
  ConfigKey list_key(hive_, ListPath().c_str(), false, false);
  if (!list_key.IsOpen() || !list_key.DeleteSubKey(ConnectName(n).c_str())) return false;
  // Runs upwards, each step filling the number freed by the one before: after deleting 2 of 4, 3
  // becomes 2 and 4 becomes 3. Deleting the last entry leaves nothing to rename.
  for (int m = n + 1; m <= count; ++m) {
    if (!RenameEntry(list_key, m, ConnectName(m - 1))) return false;
  }
  return transaction.Commit();
}

bool EndpointList::RemoveAllOf(const char* prefix) {
  const int count = CountOf(prefix);
  // Removing nothing counts as success, even where the list's key cannot be opened.
  if (count == 0) return true;
  ConfigKey list_key(hive_, ListPath().c_str(), false, false);
  if (!list_key.IsOpen()) return false;
  // Going from the last entry to the first keeps the remaining ones gapless after each step.
  for (int m = count; m >= 1; --m) {
    const std::string entry = prefix + std::to_string(m);
    if (!list_key.DeleteSubKey(entry.c_str())) return false;
  }
  return true;
}

bool EndpointList::RemoveAllConnect() {
  if (!IsValid()) return false;
  endpoint::StoreTransaction transaction(hive_);
  return transaction.ok() && RemoveAllOf(config::kEndpointConnectTcpPrefix) && transaction.Commit();
}

bool EndpointList::RemoveAllAccept() {
  if (!IsValid()) return false;
  endpoint::StoreTransaction transaction(hive_);
  // Both kinds share one transaction, so a failure among the UDP entries also brings back the TCP
  // entries already deleted.
  return transaction.ok() && RemoveAllOf(config::kEndpointAcceptTcpPrefix) &&
         RemoveAllOf(config::kEndpointAcceptUdpPrefix) && transaction.Commit();
}

}  // namespace morvelta
