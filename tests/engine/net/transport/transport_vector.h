#pragma once

// The golden envelope vectors that tests/vectors/transport_ref.py writes into
// tests/vectors/transport/ ("key value" lines; hex helpers as for the handshake vectors).

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace morvelta::test {

using VectorFields = std::map<std::string, std::string>;

// Empty when the file is missing.
VectorFields LoadTransportVector(const std::string& name);
// Every vector name in the folder, sorted.
std::vector<std::string> TransportVectorNames();
// The bytes of a hex field (empty for a missing key or malformed hex).
std::vector<uint8_t> HexField(const VectorFields& fields, const std::string& key);
std::string TextField(const VectorFields& fields, const std::string& key);
uint64_t NumberField(const VectorFields& fields, const std::string& key);

}  // namespace morvelta::test
