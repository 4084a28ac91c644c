// The request bytes against the independent reference (tests/vectors/proxy_ref.py).

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "engine/net/proxy/base64.h"
#include "engine/net/proxy/http_connect_handshake.h"
#include "engine/net/proxy/socks4_handshake.h"
#include "engine/net/proxy/socks5_handshake.h"
#include "engine/net/socket/ipv4_address.h"
#include "tests/support/hex_text.h"

namespace morvelta {
namespace {

std::string VectorDir() {
  // Without the variable the path starts at the root of the file system. If that folder is
  // missing, the count check in the test fails.
  const char* source = std::getenv("KX_SOURCE_DIR");
  return std::string(source != nullptr ? source : "") + "/tests/vectors/proxy/";
}

std::string FromHex(const std::string& hex) {
  const std::vector<uint8_t> bytes = kx::testing::FromHex(hex);
  return std::string(bytes.begin(), bytes.end());
}

// Reads lines of a key, a space and a value. Only the first space splits, so "a b c" gives the key
// "a" and the value "b c". A key without a space gets an empty value, a repeated key keeps its
// last value, and empty lines and lines starting with # are skipped.
std::map<std::string, std::string> Load(const std::filesystem::path& path) {
  std::map<std::string, std::string> fields;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    const size_t space = line.find(' ');
    fields[line.substr(0, space)] = space == std::string::npos ? "" : line.substr(space + 1);
  }
  return fields;
}

template <typename Bytes>
std::string AsString(const Bytes& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

// What our code sends for the vector's fields; "?" for an unknown kind.
std::string Build(std::map<std::string, std::string>& v) {
  // The map is not const because operator[] adds an empty entry for a field the vector lacks. Such
  // inserts leave references into a std::map valid, so kind can be held across them.
  const std::string& kind = v["kind"];
  const uint16_t port = v.count("port") ? static_cast<uint16_t>(std::stoi(v["port"])) : 0;
  if (kind == "socks4_request") {
    const auto address = ParseDottedAddress(v["address"]);
    // An empty string stands for a refused build, here and below. It cannot pass as a match, since
    // the test reports empty expected bytes for these kinds.
    return address ? AsString(BuildSocks4Request(*address, port)) : "";
  }
  if (kind == "socks5_greeting") return AsString(BuildSocks5Greeting(v["credentials"] == "1"));
  std::vector<uint8_t> out;
  if (kind == "socks5_auth") {
    return BuildSocks5Auth(FromHex(v["user"]), FromHex(v["password"]), out) ? AsString(out) : "";
  }
  if (kind == "socks5_connect") {
    return BuildSocks5Connect(FromHex(v["host"]), port, out) ? AsString(out) : "";
  }
  if (kind == "http_connect") {
    std::string request;
    return BuildHttpConnectRequest(FromHex(v["host"]), port, FromHex(v["user"]),
                                   FromHex(v["password"]), request)
               ? request
               : "";
  }
  if (kind == "base64") return Base64Encode(FromHex(v["data"]));
  return "?";
}

TEST(ProxyVectors, RequestsMatchTheReferenceByteForByte) {
  std::vector<std::filesystem::path> files;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(VectorDir(), error)) {
    if (entry.path().extension() == ".hex") files.push_back(entry.path());
  }
  // Directory order is unspecified; sorting makes the order of the failures repeatable.
  std::sort(files.begin(), files.end());
  // Without a lower bound, an empty or missing folder would pass with nothing compared.
  ASSERT_GE(files.size(), 10u) << "no vectors in " << VectorDir();
  for (const auto& file : files) {
    SCOPED_TRACE(file.stem().string());
    auto v = Load(file);
    // A base64 vector holds its expected text as it is, the others hold theirs in hex. Only base64
    // may expect an empty result, that of empty data.
    const std::string expected = v["kind"] == "base64" ? v["text"] : FromHex(v["hex"]);
    EXPECT_FALSE(v["kind"] != "base64" && expected.empty());
    EXPECT_EQ(Build(v), expected);
  }
}

}  // namespace
}  // namespace morvelta
