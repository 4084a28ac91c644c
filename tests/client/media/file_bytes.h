#pragma once

// A whole file's bytes, for the media tests that compare what a player read or wrote.

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace brisvane::testing {

// Empty when the file cannot be read.
inline std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

}  // namespace brisvane::testing
