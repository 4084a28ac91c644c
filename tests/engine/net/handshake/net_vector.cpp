/*
 * Locates the golden vectors below the source folder named by the environment, loads one as a
 * key-to-text map and prints bytes as lowercase hex. The listing strips the extension that the
 * loader adds, so a listed name can be passed straight to it.
 */
#include "tests/engine/net/handshake/net_vector.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace morvelta::test {
namespace {

std::string VectorDir() {
  const char* source = std::getenv("KX_SOURCE_DIR");
  return std::string(source != nullptr ? source : "") + "/tests/vectors/net/";
}

}  // namespace

std::string ToHex(const std::vector<uint8_t>& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (uint8_t b : bytes) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0xF]);
  }
  return out;
}

std::map<std::string, std::string> LoadNetVector(const std::string& name) {
  std::map<std::string, std::string> fields;
  std::ifstream in(VectorDir() + name + ".hex");
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    // Only the first space splits, so a value may hold more; a repeated key keeps its last value.
    const size_t space = line.find(' ');
    if (space == std::string::npos) {
      fields[line] = "";
    } else {
      fields[line.substr(0, space)] = line.substr(space + 1);
    }
  }
  return fields;
}

std::vector<std::string> NetVectorNames() {
  std::vector<std::string> names;
  std::error_code error;
  // With the error code, a missing folder gives no names instead of throwing.
  for (const auto& entry : std::filesystem::directory_iterator(VectorDir(), error)) {
    if (entry.path().extension() == ".hex") names.push_back(entry.path().stem().string());
  }
  // Directory order is unspecified.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace morvelta::test
