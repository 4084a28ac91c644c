#pragma once

// Reading the golden vectors that tests/vectors/net_ref.py writes into tests/vectors/net/.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "tests/support/hex_text.h"

namespace morvelta::test {

std::string ToHex(const std::vector<uint8_t>& bytes);
using kx::testing::FromHex;

// The "key value" lines of tests/vectors/net/<name>.hex; empty when the file is missing.
std::map<std::string, std::string> LoadNetVector(const std::string& name);
// Every vector name in the folder, sorted.
std::vector<std::string> NetVectorNames();

}  // namespace morvelta::test
