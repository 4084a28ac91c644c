#pragma once

// Reads the golden vectors that tests/vectors/endpoint_ref.py writes: one "key value" per
// line, '#' lines are comments; keys may repeat ("record").

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "tests/support/hex_text.h"

namespace morvelta::testing {

struct VectorFile {
  std::string name;
  std::multimap<std::string, std::string> lines;

  const std::string& Get(const std::string& key) const;
  int Number(const std::string& key) const;
  // A hex field; "-" is empty.
  std::vector<uint8_t> Bytes(const std::string& key) const;
  std::string Text(const std::string& key) const;
  std::vector<std::vector<uint8_t>> AllBytes(const std::string& key) const;
};

using kx::testing::FromHex;

// Every vector file of tests/vectors/endpoint, in name order.
std::vector<VectorFile> LoadEndpointVectors();

}  // namespace morvelta::testing
