/*
 * Loads test vectors from the .hex files of one directory and gives typed access to their text
 * fields. LoadMediaVectors parses every file afresh on each call and keeps those whose kind
 * matches. Number and Bytes go through Get, which records a missing field as a test failure and
 * carries on with an empty string; AllBytes just returns an empty list.
 */
#include "tests/engine/media/packet/media_vector_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "tests/support/hex_text.h"

namespace morvelta::testing {

namespace {

using kx::testing::FromHex;

}  // namespace

const std::string& MediaVector::Get(const std::string& key) const {
  // Static, because the function returns a reference that must outlive the call.
  static const std::string kMissing;
  const auto it = lines.find(key);
  if (it == lines.end()) {
    ADD_FAILURE() << name << ": no field " << key;
    return kMissing;
  }
  return it->second;
}

uint64_t MediaVector::Number(const std::string& key) const {
  const std::string& text = Get(key);
  // std::stoull throws on empty text, so a missing field gives 0 after the failure Get has
  // recorded.
  return text.empty() ? 0 : std::stoull(text);
}

std::vector<uint8_t> MediaVector::Bytes(const std::string& key) const { return FromHex(Get(key)); }

std::vector<std::vector<uint8_t>> MediaVector::AllBytes(const std::string& key) const {
  std::vector<std::vector<uint8_t>> out;
  // A multimap keeps equal keys in insertion order, so repeated fields come back in file order.
  const auto [begin, end] = lines.equal_range(key);
  for (auto it = begin; it != end; ++it) out.push_back(FromHex(it->second));
  return out;
}

std::vector<MediaVector> LoadMediaVectors(const std::string& kind) {
  std::vector<MediaVector> out;
  std::vector<std::filesystem::path> paths;
  for (const auto& entry : std::filesystem::directory_iterator(KX_MEDIA_VECTOR_DIR)) {
    if (entry.path().extension() == ".hex") paths.push_back(entry.path());
  }
  // Directory order is unspecified; sorting makes runs repeatable.
  std::sort(paths.begin(), paths.end());
  for (const auto& path : paths) {
    MediaVector v;
    v.name = path.stem().string();
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
      if (line.empty() || line[0] == '#') continue;
      // Only the first space separates, so a value may contain spaces.
      const size_t space = line.find(' ');
      if (space == std::string::npos) continue;
      v.lines.emplace(line.substr(0, space), line.substr(space + 1));
    }
    // Has comes first so that a file without a kind is skipped instead of failing the test.
    if (v.Has("kind") && v.Get("kind") == kind) out.push_back(std::move(v));
  }
  return out;
}

}  // namespace morvelta::testing
