#pragma once

// The built-in default server and the fixed sizes of the server-list exports. The default
// server is what a fresh installation connects to: a broker on this machine, so a local
// test broker is found with no configuration. An installer's `DefaultServer` value (a
// full server id) takes the id's place.

#include <cstddef>
#include <cstdint>

#include "engine/core/config/config_values.h"
#include "morvelta/morvelta.h"

namespace morvelta::servers {

inline constexpr char kDefaultServerId[] = "DEMO:1";
inline constexpr char kDefaultServerHost[] = "127.0.0.1";
inline constexpr uint16_t kDefaultServerPort = config::kDefaultManualPort;

// Server ids: "CCCC:n" with the colon at this index and n in this range.
inline constexpr size_t kServerIdColonIndex = config::kServerCodeChars;
inline constexpr size_t kMinServerIdChars = kServerIdColonIndex + 2;
inline constexpr int kMinServerNumber = 1;
inline constexpr int kMaxServerNumber = 1023;

// KXGetServers: entries of this many bytes; *marker gets these four bytes when the
// default server was stored by the call.
inline constexpr size_t kServerEntryBytes = KX_SERVER_ENTRY_BYTES;
inline constexpr char kDefaultMarker[4] = {'D', 'E', 'F', '\0'};
// KXGetDefaultServer's buffer.
inline constexpr size_t kDefaultServerNameBytes = KX_DEFAULT_SERVER_BYTES;

// An endpoint-list file is a handful of records; anything larger is not one.
inline constexpr size_t kMaxServerListFileBytes = 1024 * 1024;

// The host of a connect entry travels with a one-byte length.
inline constexpr size_t kMaxHostChars = 255;

}  // namespace morvelta::servers
