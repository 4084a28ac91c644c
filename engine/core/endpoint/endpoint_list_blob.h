#pragma once

// The list blob, the content of an endpoint-list file and of a broker's "EpConfig":
//
//   u32 checksum of all following bytes | u32 count (> 0) | count x { u32 n (> 0) | n bytes }
//
// where each record is an endpoint blob or an accept blob. Parsing never touches the
// store; EndpointList::ImportBlob stores what it finds.

#include <cstdint>
#include <span>
#include <vector>

namespace morvelta::endpoint {

// Splits a list blob into its records (views into `blob`). False for a damaged header
// (12 bytes or less, checksum, count 0), leaving `records` empty; false as well when a
// record length runs past the end, in which case the records before it are kept. The
// records themselves are not checked here.
bool ParseEndpointListBlob(std::span<const uint8_t> blob,
                           std::vector<std::span<const uint8_t>>* records);

// The list blob of `records`; false for no record, an empty record or one that does not
// fit a u32 length.
bool BuildEndpointListBlob(const std::vector<std::vector<uint8_t>>& records,
                           std::vector<uint8_t>* out);

}  // namespace morvelta::endpoint
