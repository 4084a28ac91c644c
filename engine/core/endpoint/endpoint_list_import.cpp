// Import of a list blob (a broker's "EpConfig", an endpoint-list file) into the store.

#include <optional>
#include <span>
#include <vector>

#include "engine/core/config/config_values.h"
#include "engine/core/endpoint/endpoint_blob.h"
#include "engine/core/endpoint/endpoint_constants.h"
#include "engine/core/endpoint/endpoint_list.h"
#include "engine/core/endpoint/endpoint_list_blob.h"
#include "engine/core/endpoint/store_transaction.h"

namespace morvelta {

bool EndpointList::ImportBlob(int kind, std::span<const uint8_t> blob) {
  if (!IsValid()) return false;
  std::vector<std::span<const uint8_t>> records;
  const bool complete = endpoint::ParseEndpointListBlob(blob, &records);
  if (records.empty()) return false;

  // One transaction for the whole import (one sync instead of one per value); each
  // append is a savepoint of its own, and what was appended stays even when the blob
  // turns out to be cut short.
  endpoint::StoreTransaction transaction(hive_);
  if (!transaction.ok()) return false;
  size_t appended = 0;
  int next = kind != endpoint::kImportAccept ? ConnectCount() + 1 : AcceptCount() + 1;
  for (std::span<const uint8_t> record : records) {
    if (appended == endpoint::kMaxImportRecords) break;
    bool added = false;
    if (kind != endpoint::kImportAccept) {
      const std::optional<EndpointRecord> parsed = endpoint::ParseEndpointBlob(record);
      added = parsed && WriteConnect(next, *parsed);
    } else {
      const std::optional<AcceptRecord> parsed = endpoint::ParseAcceptBlob(record);
      added = parsed && WriteAccept(next, *parsed);
    }
    if (added) {
      ++next;
      ++appended;
    }
  }
  if (!transaction.Commit()) return false;
  return complete && appended != 0;
}

bool EndpointList::ImportEndpointList(int kind, std::span<const uint8_t> blob, const char* name,
                                      int hive) {
  EndpointList list;
  return list.Open(name, hive) && list.ImportBlob(kind, blob);
}

}  // namespace morvelta
