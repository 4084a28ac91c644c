#include "engine/core/endpoint/endpoint_blob.h"

#include <string>
#include <utility>

#include "engine/core/endpoint/blob_reader.h"
#include "engine/core/endpoint/blob_writer.h"
#include "engine/core/endpoint/endpoint_checksum.h"
#include "engine/core/endpoint/endpoint_constants.h"

namespace morvelta::endpoint {
namespace {

// The checksum, then a reader positioned after it; false for a short or damaged blob.
bool OpenChecked(std::span<const uint8_t> blob, BlobReader* reader) {
  if (blob.size() < kMinRecordBlobBytes) return false;
  uint32_t stored = 0;
  if (!reader->ReadU32(&stored)) return false;
  return stored == Checksum(blob.subspan(kChecksumBytes));
}

bool FinishWithChecksum(std::vector<uint8_t>&& blob, std::vector<uint8_t>* out) {
  BlobWriter(&blob).PatchU32(0, Checksum(std::span<const uint8_t>(blob).subspan(kChecksumBytes)));
  *out = std::move(blob);
  return true;
}

}  // namespace

std::optional<EndpointRecord> ParseEndpointBlob(std::span<const uint8_t> blob) {
  BlobReader reader(blob);
  if (!OpenChecked(blob, &reader)) return std::nullopt;
  EndpointRecord record;
  if (!reader.ReadText(&record.host) || !reader.ReadU16(&record.port) || record.port == 0 ||
      !reader.ReadText(&record.protocol)) {
    return std::nullopt;
  }
  if (!reader.AtEnd()) {
    reader.ReadText(&record.socks_host);
    reader.ReadU16(&record.socks_port);
    reader.ReadText(&record.socks_user);
    reader.ReadText(&record.socks_password);
    reader.ReadU8(&record.socks_version);
    reader.ReadText(&record.http_proxy);
    reader.ReadU16(&record.http_proxy_port);
    reader.ReadText(&record.http_proxy_user);
    reader.ReadText(&record.http_proxy_password);
    if (!reader.ok()) return std::nullopt;
  }
  record.valid = true;
  return record;
}

bool SerializeEndpointBlob(const EndpointRecord& record, std::vector<uint8_t>* out) {
  for (const std::string* text : {&record.host, &record.protocol, &record.socks_host,
                                  &record.socks_user, &record.socks_password, &record.http_proxy,
                                  &record.http_proxy_user, &record.http_proxy_password}) {
    if (text->size() > kMaxBlobTextChars) return false;
  }
  std::vector<uint8_t> blob;
  BlobWriter writer(&blob);
  writer.PutU32(0);
  writer.PutText(record.host);
  writer.PutU16(record.port);
  writer.PutText(record.protocol);
  writer.PutText(record.socks_host);
  writer.PutU16(record.socks_port);
  writer.PutText(record.socks_user);
  writer.PutText(record.socks_password);
  writer.PutU8(record.socks_version);
  writer.PutText(record.http_proxy);
  writer.PutU16(record.http_proxy_port);
  writer.PutText(record.http_proxy_user);
  writer.PutText(record.http_proxy_password);
  return FinishWithChecksum(std::move(blob), out);
}

std::optional<AcceptRecord> ParseAcceptBlob(std::span<const uint8_t> blob) {
  BlobReader reader(blob);
  if (!OpenChecked(blob, &reader)) return std::nullopt;
  AcceptRecord record;
  if (!reader.ReadText(&record.host) || !reader.ReadU16(&record.port) ||
      !reader.ReadText(&record.protocol)) {
    return std::nullopt;
  }
  record.valid = true;
  return record;
}

bool SerializeAcceptBlob(const AcceptRecord& record, std::vector<uint8_t>* out) {
  if (record.host.size() > kMaxBlobTextChars || record.protocol.size() > kMaxBlobTextChars) {
    return false;
  }
  std::vector<uint8_t> blob;
  BlobWriter writer(&blob);
  writer.PutU32(0);
  writer.PutText(record.host);
  writer.PutU16(record.port);
  writer.PutText(record.protocol);
  return FinishWithChecksum(std::move(blob), out);
}

}  // namespace morvelta::endpoint
