/*
 * Reads the test vector files below the directory named by KX_SOURCE_DIR into a map of keys to
 * values, and turns one file's hex field into bytes.
 */
#include "tests/tools/broker/vector_file.h"

#include <cstdlib>
#include <fstream>

#include "tests/support/hex_text.h"

namespace kxbroker::test {
VectorFields LoadVector(const std::string& folder, const std::string& name) {
  const char* source = std::getenv("KX_SOURCE_DIR");
  std::ifstream in(std::string(source != nullptr ? source : "") + "/tests/vectors/" + folder + "/" +
                   name + ".hex");
  VectorFields fields;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    // Only the first space splits, so "hex 0a 0b" gives the value "0a 0b". A line without a space
    // becomes a key with an empty value, and a repeated key keeps its last value.
    const size_t space = line.find(' ');
    fields[line.substr(0, space)] = space == std::string::npos ? "" : line.substr(space + 1);
  }
  return fields;
}

std::vector<uint8_t> VectorBytes(const std::string& folder, const std::string& name) {
  const VectorFields fields = LoadVector(folder, name);
  const auto it = fields.find("hex");
  return it == fields.end() ? std::vector<uint8_t>() : kx::testing::FromHex(it->second);
}

}  // namespace kxbroker::test
