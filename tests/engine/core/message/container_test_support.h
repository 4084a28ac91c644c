#pragma once

// Helpers shared by the container tests: hex, the entry lines of the reference script
// (tests/vectors/container_ref.py) and running that script.

#include <cstdint>
#include <string>
#include <vector>

#include "engine/core/message/message_container.h"
#include "tests/support/hex_text.h"

namespace morvelta::test {

std::string ToHex(const std::vector<uint8_t>& bytes);
using kx::testing::FromHex;

// One line per entry: "<type> <name-hex> <value>" with bool values written 0 or 1.
std::vector<std::string> EntryLines(const MessageContainer& container);
// Bool values other than 0 reduced to 1, as a reader sees them.
std::string NormalisedLine(const std::string& line);
// Appends the entry a line describes through the public adders.
bool AddEntryLine(MessageContainer& container, const std::string& line);

// A golden body checked both ways: `bytes` read give the entries of `entries_path` (bool
// values normalised), and those entries added in order serialise to `bytes` again.
void ExpectEntriesBothWays(const std::string& entries_path, const std::vector<uint8_t>& bytes);

// The file's lines without comments and blank lines.
std::vector<std::string> ReadLines(const std::string& path);
std::string ReadFileText(const std::string& path);

// The source tree: KX_SOURCE_DIR, else the one this test was built from.
std::string SourceDir();
// Absolute path of the reference script; empty when the source tree is unknown.
std::string ReferenceScript();

}  // namespace morvelta::test
