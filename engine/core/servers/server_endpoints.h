#pragma once

// The endpoint lists that belong to servers: the sub keys of Endpoints whose names are
// server ids. Other names (peers, scratch lists) are never touched by the server and
// network settings.

#include <string>
#include <string_view>
#include <vector>

namespace morvelta::servers {

// Names of the stored server-id lists, in the store's order; only those of `code` when it
// is not empty.
std::vector<std::string> ServerEndpointNames(std::string_view code = {});

// Endpoints\<name>\ConnectTCP<n>.
std::string ConnectEntryPath(const std::string& name, int n);

}  // namespace morvelta::servers
