#pragma once

// Bodies of the configuration requests the session sends to the service ("NET_CONFIG"): the
// client's version and listen addresses after a login, the request for the server
// properties, and one endpoint property. Plain functions; any thread.

#include <span>
#include <string_view>

#include "engine/core/endpoint/endpoint_record.h"
#include "engine/core/message/message_container.h"

namespace morvelta {

// "UpdateConfiguration": "ClientVersion" ahead of "Method", "Name" = the application name,
// "SystemConfiguration" = the system text (cut to kMaxSystemConfigurationBytes on a character
// boundary), then one "IPConfig" per listen address, each the address's accept blob (host,
// port, protocol). Addresses that are not valid, or whose blob cannot be built, are left out.
// False when a key cannot be added.
bool BuildUpdateConfiguration(std::string_view client_version, std::string_view app_name,
                              std::string_view system_text,
                              std::span<const EndpointRecord> listen_addresses,
                              MessageContainer& out);

// "GetAppProps": "Name" = the application name.
bool BuildGetAppProps(std::string_view app_name, MessageContainer& out);

// "SetProps": "EpPropertyName" = `name`, "EpProperty" = `utf8_value` (left out when empty).
bool BuildSetProps(std::string_view name, std::string_view utf8_value, MessageContainer& out);

}  // namespace morvelta
