/*
 * Converts endpoint and accept records to and from their checksummed byte form. Parsing first
 * verifies the checksum over everything after the first four bytes, then reads the fields in wire
 * order and gives up at the first one that fails. Serialising runs the other way: check the text
 * lengths, write four placeholder bytes, append the fields, then fill in the checksum. The order
 * of the reads and writes is the format, so both sides must change together.
 */
#include "engine/core/endpoint/endpoint_blob.h"

#include <string>
#include <utility>

#include "engine/core/endpoint/endpoint_checksum.h"
#include "engine/core/endpoint/endpoint_constants.h"
#include "engine/core/endpoint/endpoint_text.h"
#include "engine/core/wire/byte_reader.h"
#include "engine/core/wire/byte_writer.h"

namespace morvelta::endpoint {
namespace {

// The checksum, then a reader positioned after it; false for a short or damaged blob.
bool OpenChecked(std::span<const uint8_t> blob, ByteReader& reader) {
  // This bound also guarantees that the four checksum bytes exist, which subspan below needs.
  if (blob.size() < kMinRecordBlobBytes) return false;
  uint32_t stored = 0;
  if (!reader.ReadU32Le(stored)) return false;
  // The sum covers the whole rest of the blob, including trailing bytes that the parsers ignore,
  // so a change there is still rejected.
  return stored == Checksum(blob.subspan(kChecksumBytes));
}

// Fills in the checksum the serialiser left room for at the start.
bool FinishWithChecksum(std::vector<uint8_t>&& blob, std::vector<uint8_t>* out) {
  // Skips the placeholder itself; the checksum can only be computed once all fields are in place.
  const uint32_t checksum = Checksum(std::span<const uint8_t>(blob).subspan(kChecksumBytes));
  ByteWriter(std::span<uint8_t>(blob).first(kChecksumBytes)).WriteU32Le(checksum);
  *out = std::move(blob);
  return true;
}

}  // namespace

std::optional<EndpointRecord> ParseEndpointBlob(std::span<const uint8_t> blob) {
  ByteReader reader(blob);
  if (!OpenChecked(blob, reader)) return std::nullopt;
  EndpointRecord record;
  // The port is tested only after its read succeeded. Zero is refused here, unlike in
  // ParseAcceptBlob.
  if (!ReadBlobText(reader, record.host) || !reader.ReadU16Le(record.port) || record.port == 0 ||
      !ReadBlobText(reader, record.protocol)) {
    return std::nullopt;
  }
  // Ending exactly here is the short form, and the proxy fields keep their defaults. A single
  // further byte commits the blob to the full form, so a blob cut in the middle of the proxy
  // settings is rejected rather than half accepted.
  if (!reader.AtEnd()) {
    const bool complete =
        ReadBlobText(reader, record.socks_host) && reader.ReadU16Le(record.socks_port) &&
        ReadBlobText(reader, record.socks_user) && ReadBlobText(reader, record.socks_password) &&
        reader.ReadU8(record.socks_version) && ReadBlobText(reader, record.http_proxy) &&
        reader.ReadU16Le(record.http_proxy_port) && ReadBlobText(reader, record.http_proxy_user) &&
        ReadBlobText(reader, record.http_proxy_password);
    if (!complete) return std::nullopt;
  }
  record.valid = true;
  return record;
}

bool SerializeEndpointBlob(const EndpointRecord& record, std::vector<uint8_t>* out) {
  // All lengths are checked before anything is written, since a length over 255 does not fit the
  // one-byte prefix. Any new text field belongs in this list too.
  for (const std::string* text : {&record.host, &record.protocol, &record.socks_host,
                                  &record.socks_user, &record.socks_password, &record.http_proxy,
                                  &record.http_proxy_user, &record.http_proxy_password}) {
    if (text->size() > kMaxBlobTextChars) return false;
  }
  // Built in a local vector, so the caller's vector changes only when the finished blob is moved
  // into it.
  std::vector<uint8_t> blob;
  ByteWriter writer(blob);
  // Reserves the checksum's place; FinishWithChecksum overwrites it.
  writer.WriteU32Le(0);
  WriteBlobText(writer, record.host);
  writer.WriteU16Le(record.port);
  WriteBlobText(writer, record.protocol);
  WriteBlobText(writer, record.socks_host);
  writer.WriteU16Le(record.socks_port);
  WriteBlobText(writer, record.socks_user);
  WriteBlobText(writer, record.socks_password);
  writer.WriteU8(record.socks_version);
  WriteBlobText(writer, record.http_proxy);
  writer.WriteU16Le(record.http_proxy_port);
  WriteBlobText(writer, record.http_proxy_user);
  WriteBlobText(writer, record.http_proxy_password);
  return FinishWithChecksum(std::move(blob), out);
}

std::optional<AcceptRecord> ParseAcceptBlob(std::span<const uint8_t> blob) {
  ByteReader reader(blob);
  if (!OpenChecked(blob, reader)) return std::nullopt;
  AcceptRecord record;
  // No AtEnd test follows: an accept blob has no optional part, and extra bytes are left unread.
  if (!ReadBlobText(reader, record.host) || !reader.ReadU16Le(record.port) ||
      !ReadBlobText(reader, record.protocol)) {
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
  ByteWriter writer(blob);
  writer.WriteU32Le(0);
  WriteBlobText(writer, record.host);
  writer.WriteU16Le(record.port);
  WriteBlobText(writer, record.protocol);
  return FinishWithChecksum(std::move(blob), out);
}

}  // namespace morvelta::endpoint
