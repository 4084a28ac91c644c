#pragma once

// Reading the session's golden vectors (tests/vectors/session_ref.py writes them).

#include <cstdint>
#include <string>
#include <vector>

namespace morvelta::test {

// tests/vectors/session/ of the source tree, with its final slash; empty when unknown.
std::string SessionVectorDir();
// The bytes of a one-line hex file; empty when missing or malformed.
std::vector<uint8_t> ReadHexFile(const std::string& path);
// Each line that is neither blank nor a comment, split at blanks.
std::vector<std::vector<std::string>> ReadFields(const std::string& path);
// "-" is no bytes.
std::vector<uint8_t> DashOrHexBytes(const std::string& text);

}  // namespace morvelta::test
