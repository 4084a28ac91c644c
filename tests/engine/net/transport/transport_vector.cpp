/*
 * Reads ".hex" files of key and value lines from the transport vector folder under KX_SOURCE_DIR
 * into a string map, which the typed getters then decode one value at a time. The getters answer
 * an absent key with an empty or zero result, so a missing file looks the same as a file without
 * the key.
 */
#include "tests/engine/net/transport/transport_vector.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "tests/engine/net/handshake/net_vector.h"

namespace morvelta::test {
namespace {

std::string VectorDir() {
  const char* source = std::getenv("KX_SOURCE_DIR");
  return std::string(source != nullptr ? source : "") + "/tests/vectors/transport/";
}

}  // namespace

VectorFields LoadTransportVector(const std::string& name) {
  VectorFields fields;
  std::ifstream in(VectorDir() + name + ".hex");
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    const size_t space = line.find(' ');
    if (space == std::string::npos) {
      fields[line] = "";
    } else {
      // Only the first space splits: "k 01 02" stores "01 02" under "k". A repeated key keeps its
      // last value.
      fields[line.substr(0, space)] = line.substr(space + 1);
    }
  }
  return fields;
}

std::vector<std::string> TransportVectorNames() {
  std::vector<std::string> names;
  std::error_code error;
  // With the error argument, a folder that cannot be opened gives an empty list, not an exception.
  for (const auto& entry : std::filesystem::directory_iterator(VectorDir(), error)) {
    if (entry.path().extension() == ".hex") names.push_back(entry.path().stem().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<uint8_t> HexField(const VectorFields& fields, const std::string& key) {
  const auto it = fields.find(key);
  return it == fields.end() ? std::vector<uint8_t>() : FromHex(it->second);
}

std::string TextField(const VectorFields& fields, const std::string& key) {
  const std::vector<uint8_t> bytes = HexField(fields, key);
  return std::string(bytes.begin(), bytes.end());
}

uint64_t NumberField(const VectorFields& fields, const std::string& key) {
  const auto it = fields.find(key);
  // Base 0 lets the prefix decide: "0x10" is 16, "010" is 8. A present but empty value throws.
  return it == fields.end() ? 0 : std::stoull(it->second, nullptr, 0);
}

}  // namespace morvelta::test
