/*
 * Loads vector files into a multimap of text lines and converts a value only when a test asks for
 * it. A malformed value therefore fails at its use, not while loading.
 */
#include "tests/engine/core/endpoint/vector_file.h"

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace morvelta::testing {

// A missing key gives a reference to a static empty string, so the result stays valid after the
// call. For a repeated key, which value is found is unspecified; use AllBytes there.
const std::string& VectorFile::Get(const std::string& key) const {
  static const std::string kMissing;
  const auto it = lines.find(key);
  return it == lines.end() ? kMissing : it->second;
}

// std::stoi throws on an empty string, so a missing number stops the test instead of reading as 0.
int VectorFile::Number(const std::string& key) const { return std::stoi(Get(key)); }

std::vector<uint8_t> VectorFile::Bytes(const std::string& key) const { return FromHex(Get(key)); }

std::string VectorFile::Text(const std::string& key) const {
  const std::vector<uint8_t> bytes = Bytes(key);
  return std::string(bytes.begin(), bytes.end());
}

// A multimap keeps equal keys in insertion order, so the records come out in file order.
std::vector<std::vector<uint8_t>> VectorFile::AllBytes(const std::string& key) const {
  std::vector<std::vector<uint8_t>> out;
  const auto [first, last] = lines.equal_range(key);
  for (auto it = first; it != last; ++it) out.push_back(FromHex(it->second));
  return out;
}

std::vector<VectorFile> LoadEndpointVectors() {
  const std::filesystem::path dir = KX_ENDPOINT_VECTOR_DIR;
  std::vector<VectorFile> files;
  std::error_code error;
  // With the error code, a missing directory yields an empty loop instead of an exception.
  for (const auto& entry : std::filesystem::directory_iterator(dir, error)) {
    if (entry.path().extension() != ".hex") continue;
    VectorFile file;
    file.name = entry.path().stem().string();
    std::ifstream in(entry.path());
    std::string line;
    while (std::getline(in, line)) {
      if (line.empty() || line[0] == '#') continue;
      // Splits at the first space only, so a value may contain spaces itself.
      const size_t space = line.find(' ');
      if (space == std::string::npos) continue;
      file.lines.emplace(line.substr(0, space), line.substr(space + 1));
    }
    files.push_back(std::move(file));
  }
  // Directory order is unspecified; sorting makes runs repeatable.
  std::sort(files.begin(), files.end(),
            [](const VectorFile& a, const VectorFile& b) { return a.name < b.name; });
  return files;
}

}  // namespace morvelta::testing
