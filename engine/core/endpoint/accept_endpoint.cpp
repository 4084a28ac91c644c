/*
 * Wraps an optional AcceptRecord that is built from separate fields or parsed from a checksummed
 * blob, and writes it back as a blob. Without a record the getters answer null or 0 and Serialize
 * fails.
 */
#include "engine/core/endpoint/accept_endpoint.h"

#include <utility>

#include "engine/core/endpoint/endpoint_blob.h"

namespace morvelta {

AcceptEndpoint::AcceptEndpoint() = default;

// The record exists even when both texts are null, so IsValid is true and only the getters show
// what is absent.
AcceptEndpoint::AcceptEndpoint(const char* host, uint16_t port, const char* protocol) {
  AcceptRecord record;
  if (host != nullptr) record.host = host;
  record.port = port;
  if (protocol != nullptr) record.protocol = protocol;
  record.valid = true;
  record_ = std::move(record);
}

AcceptEndpoint::AcceptEndpoint(std::span<const uint8_t> blob)
    : record_(endpoint::ParseAcceptBlob(blob)) {}

bool AcceptEndpoint::Serialize(std::vector<uint8_t>* out) const {
  return record_ && endpoint::SerializeAcceptBlob(*record_, out);
}

// The pointer leads into record_, so it must not be used after this object is gone.
const char* AcceptEndpoint::GetHost() const {
  return record_ && !record_->host.empty() ? record_->host.c_str() : nullptr;
}

uint16_t AcceptEndpoint::GetPort() const { return record_ ? record_->port : 0; }

const char* AcceptEndpoint::GetProtocol() const {
  return record_ && !record_->protocol.empty() ? record_->protocol.c_str() : nullptr;
}

}  // namespace morvelta
