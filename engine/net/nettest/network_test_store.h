#pragma once

// The network test's settings: the stored result (the "NetworkTest" value, 312 bytes) and the
// home broker of the current server, both under Current configuration\Servers\<code> of the
// user's store, where <code> is Current configuration\Server.
//
// Threads: any (the store serialises).

#include <string>

#include "engine/net/nettest/network_test_record.h"

namespace morvelta {

// False, with `out` unchanged, when there is no current server or no stored value of exactly
// 312 bytes.
bool LoadStoredNetworkTest(NetworkTestRecord& out);
// False when there is no current server or the value could not be written.
bool SaveStoredNetworkTest(const NetworkTestRecord& record);

// The current server's HomeBroker, cut to 16 characters; empty when there is none.
std::string CurrentHomeBroker();

}  // namespace morvelta
