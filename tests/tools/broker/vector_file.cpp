#include "tests/tools/broker/vector_file.h"

#include <cstdlib>
#include <fstream>

namespace kxbroker::test {
namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::vector<uint8_t> HexBytes(const std::string& hex) {
  std::vector<uint8_t> out;
  if (hex.size() % 2 != 0) return {};
  for (size_t i = 0; i < hex.size(); i += 2) {
    const int high = HexDigit(hex[i]);
    const int low = HexDigit(hex[i + 1]);
    if (high < 0 || low < 0) return {};
    out.push_back(static_cast<uint8_t>(high << 4 | low));
  }
  return out;
}

VectorFields LoadVector(const std::string& folder, const std::string& name) {
  const char* source = std::getenv("KX_SOURCE_DIR");
  std::ifstream in(std::string(source != nullptr ? source : "") + "/tests/vectors/" + folder + "/" +
                   name + ".hex");
  VectorFields fields;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    const size_t space = line.find(' ');
    fields[line.substr(0, space)] = space == std::string::npos ? "" : line.substr(space + 1);
  }
  return fields;
}

std::vector<uint8_t> VectorBytes(const std::string& folder, const std::string& name) {
  const VectorFields fields = LoadVector(folder, name);
  const auto it = fields.find("hex");
  return it == fields.end() ? std::vector<uint8_t>() : HexBytes(it->second);
}

}  // namespace kxbroker::test
