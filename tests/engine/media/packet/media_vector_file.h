#pragma once

// Reads the golden vectors that tests/vectors/media_ref.py writes: one "key value" per line,
// '#' lines are comments; "piece" repeats.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace morvelta::testing {

struct MediaVector {
  std::string name;
  std::multimap<std::string, std::string> lines;

  bool Has(const std::string& key) const { return lines.count(key) != 0; }
  const std::string& Get(const std::string& key) const;
  uint64_t Number(const std::string& key) const;
  // A hex field; "-" is empty.
  std::vector<uint8_t> Bytes(const std::string& key) const;
  std::vector<std::vector<uint8_t>> AllBytes(const std::string& key) const;
};

// Every vector of tests/vectors/media of the given kind, in name order.
std::vector<MediaVector> LoadMediaVectors(const std::string& kind);

}  // namespace morvelta::testing
