#pragma once

// The "key value" vector files of tests/vectors/<folder>/<name>.hex.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace kxbroker::test {

using VectorFields = std::map<std::string, std::string>;

// Empty when the file is missing.
VectorFields LoadVector(const std::string& folder, const std::string& name);
// The "hex" field as bytes (empty when absent or malformed).
std::vector<uint8_t> VectorBytes(const std::string& folder, const std::string& name);

}  // namespace kxbroker::test
