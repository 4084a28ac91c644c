#pragma once

// Reading an endpoint-list file (the program passes one at every start).

#include <cstdint>
#include <vector>

namespace morvelta::servers {

// The whole file; false when it cannot be opened or read, is empty, or is larger than
// kMaxServerListFileBytes.
bool ReadServerListFile(const char* path, std::vector<uint8_t>* out);

}  // namespace morvelta::servers
