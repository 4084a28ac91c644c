#pragma once

// The stored form of one numbered entry of an endpoint list: a key ConnectTCP<n> with the
// values Host, Port, Protocol, Socks, Socks Port, Socks User, Socks Password, Socks
// Version, HTTP Proxy, HTTP Proxy Port, HTTP Proxy User, HTTP Proxy Password (the two
// passwords protected), or an accept key with Host, Port, Protocol. An absent field has
// no value.

#include "engine/core/config/config_key.h"
#include "engine/core/endpoint/endpoint_record.h"

namespace morvelta::endpoint {

// Missing or unreadable values give absent fields; a number outside the field's range
// reads as 0.
EndpointRecord ReadConnectEntry(const ConfigKey& key);
AcceptRecord ReadAcceptEntry(const ConfigKey& key);

// Writes the present fields into a key that holds no values yet; true when every write
// succeeded.
bool WriteConnectEntry(ConfigKey& key, const EndpointRecord& record);
bool WriteAcceptEntry(ConfigKey& key, const AcceptRecord& record);

}  // namespace morvelta::endpoint
