#pragma once

// The compact checksummed forms in which endpoint and accept records travel in service
// messages and endpoint-list files (little-endian; a text is u8 length, characters, NUL):
//
//   u32 checksum of all following bytes
//   text host | u16 port | text protocol                               (the accept blob)
//   text socks host | u16 socks port | text socks user | text socks password | u8 version
//   text http proxy | u16 http proxy port | text http proxy user | text http proxy password
//
// An endpoint blob may end right after the protocol (no proxy settings); otherwise every
// group must be there. Bytes after the last text are ignored.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "engine/core/endpoint/endpoint_record.h"

namespace morvelta::endpoint {

// nullopt for a damaged or incomplete blob and for port 0.
std::optional<EndpointRecord> ParseEndpointBlob(std::span<const uint8_t> blob);
// Always the full form. False (and `out` untouched) when a text is over 255 characters.
bool SerializeEndpointBlob(const EndpointRecord& record, std::vector<uint8_t>* out);

// Port 0 is allowed here.
std::optional<AcceptRecord> ParseAcceptBlob(std::span<const uint8_t> blob);
bool SerializeAcceptBlob(const AcceptRecord& record, std::vector<uint8_t>* out);

}  // namespace morvelta::endpoint
