#pragma once

// The stored servers: Current configuration\Server (the current code), and per code
// Current configuration\Servers\<code> with HomeBroker, Desk, ManualPort and a sub key per
// server id; the ways to reach a server id are the connect entries of its endpoint list.
// These back KXGetServers, KXGetDefaultServer and KXSetServer.
//
// Threads: any; the store serialises the changes.

#include <cstddef>
#include <string>

#include "engine/core/servers/server_defaults.h"

namespace morvelta {

// The server id stored for a fresh installation: the installer's DefaultServer when that
// is a server id, else the built-in one.
std::string DefaultServerId();

// Fills entries[0..] (kServerEntryBytes each) with the stored server codes, at most
// capacity - 1 of them, then the current code after them; returns their number with the
// current code. With no stored server it stores the default one first (entry 0 its code,
// *marker "DEF"). 0 for capacity below 2 or null entries. `marker` may be null.
int GetServers(int capacity, char (*entries)[servers::kServerEntryBytes], int* marker);

// DefaultServer (at most 15 characters) or "" into `name` (16 bytes). -1 for null.
int GetDefaultServer(char* name);

// Makes `id` the current server. With `port`: its one connect entry becomes host:port
// over TCP. Without: `host_or_file` names an endpoint-list file whose records not yet
// stored are appended. Nothing for a null or refused id, host or port.
void SetServer(const char* id, const char* host_or_file, const char* port);

// Appends the records of a list blob to the connect entries of `id`, skipping records
// whose host, port and protocol are already stored (or came earlier in the blob). The
// number appended.
int ImportNewConnectEntries(const char* id, const uint8_t* blob, size_t size);

}  // namespace morvelta
