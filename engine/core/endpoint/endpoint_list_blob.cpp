#include "engine/core/endpoint/endpoint_list_blob.h"

#include <limits>
#include <utility>

#include "engine/core/endpoint/endpoint_checksum.h"
#include "engine/core/endpoint/endpoint_constants.h"
#include "engine/core/wire/byte_reader.h"
#include "engine/core/wire/byte_writer.h"

namespace morvelta::endpoint {

bool ParseEndpointListBlob(std::span<const uint8_t> blob,
                           std::vector<std::span<const uint8_t>>* records) {
  records->clear();
  if (blob.size() < kMinListBlobBytes) return false;
  ByteReader reader(blob);
  uint32_t stored = 0;
  uint32_t count = 0;
  reader.ReadU32Le(stored);
  reader.ReadU32Le(count);
  if (stored != Checksum(blob.subspan(kChecksumBytes)) || count == 0) return false;
  // The count comes from outside: each record takes at least five bytes, so the walk
  // ends with the blob long before a hostile count could matter.
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t length = 0;
    std::span<const uint8_t> record;
    // The length must leave at least one byte after it.
    if (reader.Remaining() <= 4 || !reader.ReadU32Le(length) || length == 0 ||
        !reader.ReadBytes(length, record)) {
      return false;
    }
    records->push_back(record);
  }
  return true;
}

bool BuildEndpointListBlob(const std::vector<std::vector<uint8_t>>& records,
                           std::vector<uint8_t>* out) {
  if (records.empty() || records.size() > std::numeric_limits<uint32_t>::max()) return false;
  std::vector<uint8_t> blob;
  ByteWriter writer(blob);
  writer.WriteU32Le(0);
  writer.WriteU32Le(static_cast<uint32_t>(records.size()));
  for (const std::vector<uint8_t>& record : records) {
    if (record.empty() || record.size() > std::numeric_limits<uint32_t>::max()) return false;
    writer.WriteU32Le(static_cast<uint32_t>(record.size()));
    writer.WriteBytes(record);
  }
  const uint32_t checksum = Checksum(std::span<const uint8_t>(blob).subspan(kChecksumBytes));
  ByteWriter(std::span<uint8_t>(blob).first(kChecksumBytes)).WriteU32Le(checksum);
  *out = std::move(blob);
  return true;
}

}  // namespace morvelta::endpoint
