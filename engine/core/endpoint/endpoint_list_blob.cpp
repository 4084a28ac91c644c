#include "engine/core/endpoint/endpoint_list_blob.h"

#include <limits>
#include <utility>

#include "engine/core/endpoint/blob_reader.h"
#include "engine/core/endpoint/blob_writer.h"
#include "engine/core/endpoint/endpoint_checksum.h"
#include "engine/core/endpoint/endpoint_constants.h"

namespace morvelta::endpoint {

bool ParseEndpointListBlob(std::span<const uint8_t> blob,
                           std::vector<std::span<const uint8_t>>* records) {
  records->clear();
  if (blob.size() < kMinListBlobBytes) return false;
  BlobReader reader(blob);
  uint32_t stored = 0;
  uint32_t count = 0;
  reader.ReadU32(&stored);
  reader.ReadU32(&count);
  if (stored != Checksum(blob.subspan(kChecksumBytes)) || count == 0) return false;
  // The count comes from outside: each record takes at least five bytes, so the walk
  // ends with the blob long before a hostile count could matter.
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t length = 0;
    std::span<const uint8_t> record;
    // The length must leave at least one byte after it.
    if (reader.remaining() <= 4 || !reader.ReadU32(&length) || length == 0 ||
        !reader.ReadBytes(length, &record)) {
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
  BlobWriter writer(&blob);
  writer.PutU32(0);
  writer.PutU32(static_cast<uint32_t>(records.size()));
  for (const std::vector<uint8_t>& record : records) {
    if (record.empty() || record.size() > std::numeric_limits<uint32_t>::max()) return false;
    writer.PutU32(static_cast<uint32_t>(record.size()));
    writer.PutBytes(record.data(), record.size());
  }
  writer.PatchU32(0, Checksum(std::span<const uint8_t>(blob).subspan(kChecksumBytes)));
  *out = std::move(blob);
  return true;
}

}  // namespace morvelta::endpoint
