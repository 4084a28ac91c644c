#pragma once

// Limits and fixed values of the endpoint blobs and the stored endpoint lists. The stored
// value names (Host, Port, Socks Password, ...) live in config_values.h.

#include <cstddef>
#include <cstdint>

namespace morvelta::endpoint {

// Every text of a blob carries a one-byte length.
inline constexpr size_t kMaxBlobTextChars = 255;
// The checksum's start value; the checksum of no bytes.
inline constexpr uint32_t kChecksumSeed = 0x3D141592u;
inline constexpr size_t kChecksumBytes = 4;
// A record blob must hold more than its checksum and one text length byte.
inline constexpr size_t kMinRecordBlobBytes = 6;
// Checksum, record count and at least one record length, plus one byte of record.
inline constexpr size_t kMinListBlobBytes = 13;
// Endpoint names become one key component: 1..255 characters.
inline constexpr size_t kMaxEndpointNameChars = 255;
// MoveConnectToFront parks the moved entry under ConnectTCP<n> + this while it renumbers.
inline constexpr char kMoveTemporarySuffix[] = "_tempory";
// One import appends at most this many entries; a real list holds a handful, and a
// hostile blob must not fill the store.
inline constexpr size_t kMaxImportRecords = 1024;
// Import kinds.
inline constexpr int kImportAccept = 0;
inline constexpr int kImportConnect = 1;

}  // namespace morvelta::endpoint
