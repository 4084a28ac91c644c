// The stored record and the result table against the independent reference's files, both
// ways, and what a stored value must be to be read.

#include "engine/net/nettest/network_test_record.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "engine/net/nettest/nettest_constants.h"
#include "engine/net/nettest/network_test_report.h"
#include "tests/support/hex_text.h"

namespace morvelta {
namespace {

using Fields = std::map<std::string, std::string>;

// With KX_SOURCE_DIR unset the path starts at the file system root. The null check comes first
// because a std::string must not be built from a null pointer.
std::string VectorPath(const std::string& file) {
  const char* source = std::getenv("KX_SOURCE_DIR");
  return std::string(source != nullptr ? source : "") + "/tests/vectors/nettest/" + file;
}

// Each line splits at its first space, so a value may hold further spaces; a line without one
// becomes a key with an empty value. A repeated key keeps its last value, and a file that cannot
// be opened gives an empty map.
Fields LoadFields(const std::string& name) {
  Fields fields;
  std::ifstream in(VectorPath(name + ".hex"));
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    const size_t space = line.find(' ');
    fields[line.substr(0, space)] = space == std::string::npos ? "" : line.substr(space + 1);
  }
  return fields;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

using kx::testing::FromHex;

// Floating-point fields are kept as hex bit patterns, so no decimal rounding can blur the
// comparison. stoull throws on text that is not hex.
uint64_t Bits(const std::string& hex) { return std::stoull(hex, nullptr, 16); }

// The record the fields describe.
NetworkTestRecord FromFields(const Fields& f) {
  // Zeroed first, because the test compares whole records with memcmp, including text bytes behind
  // the terminator.
  NetworkTestRecord r{};
  const std::vector<uint8_t> text = FromHex(f.at("text"));
  SetNetworkTestText(r, std::string(text.begin(), text.end()), kNetworkTestTextBytes);
  r.result.up_response_ms = static_cast<uint32_t>(std::stoul(f.at("up_ms")));
  r.result.down_response_ms = static_cast<uint32_t>(std::stoul(f.at("down_ms")));
  r.result.bytes_sent = std::bit_cast<double>(Bits(f.at("bytes_sent")));
  r.result.bytes_received = std::bit_cast<double>(Bits(f.at("bytes_received")));
  // bit_cast needs equal sizes, so the 64-bit value is narrowed to 32 bits before it becomes a
  // float.
  r.result.send_rate = std::bit_cast<float>(static_cast<uint32_t>(Bits(f.at("send_rate"))));
  r.result.receive_rate = std::bit_cast<float>(static_cast<uint32_t>(Bits(f.at("receive_rate"))));
  r.result.min_send_delay_ms = std::stoi(f.at("min_send"));
  r.result.min_receive_delay_ms = std::stoi(f.at("min_receive"));
  r.result.max_send_delay_ms = std::stoi(f.at("max_send"));
  r.result.max_receive_delay_ms = std::stoi(f.at("max_receive"));
  r.progress = std::stoi(f.at("progress"));
  r.reserved = std::stoi(f.at("reserved"));
  return r;
}

TEST(NetworkTestRecordVectors, StoredFormAndTableMatchTheReference) {
  for (const char* name : {"finished", "failed", "progress_line"}) {
    SCOPED_TRACE(name);
    const Fields fields = LoadFields(name);
    // Also catches a vector file that was not found, before at() would throw on the empty map.
    ASSERT_TRUE(fields.count("hex"));
    const std::vector<uint8_t> wire = FromHex(fields.at("hex"));
    ASSERT_EQ(wire.size(), kNetworkTestRecordBytes);
    const NetworkTestRecord expected = FromFields(fields);

    EXPECT_EQ(SerializeNetworkTestRecord(expected), wire);
    NetworkTestRecord parsed{};
    ASSERT_TRUE(ParseNetworkTestRecord(wire, parsed));
    // Comparing bytes also covers the reserved field and the unused text, and treats 0.0 and -0.0
    // as different.
    EXPECT_EQ(std::memcmp(&parsed, &expected, sizeof parsed), 0);

    const std::string table = ReadFile(VectorPath(std::string(name) + ".table"));
    // ReadFile answers an empty string for a missing file, which would otherwise look like a
    // formatting difference.
    ASSERT_FALSE(table.empty());
    EXPECT_EQ(FormatNetworkTestReport(expected.result, NetworkTestText(expected)), table);
  }
}

TEST(NetworkTestRecordVectors, OnlyExactly312BytesAreARecord) {
  const std::vector<uint8_t> wire = FromHex(LoadFields("finished").at("hex"));
  NetworkTestRecord record{};
  // A marker: a refused parse must leave the caller's record as it was.
  record.progress = 77;
  for (const size_t size : {size_t{0}, size_t{311}, size_t{313}}) {
    SCOPED_TRACE(size);
    std::vector<uint8_t> bytes = wire;
    // The bytes stay those of a good record, cut or padded with a zero, so only the size can be
    // the reason for refusal.
    bytes.resize(size, 0);
    EXPECT_FALSE(ParseNetworkTestRecord(bytes, record));
    EXPECT_EQ(record.progress, 77);
  }
  std::vector<uint8_t> unended = wire;
  // The text field comes first in the stored form. Filled to its last byte it has no terminator;
  // the record still parses, and reading the text stops one character short of the field.
  std::fill(unended.begin(), unended.begin() + kNetworkTestTextBytes, 'd');
  ASSERT_TRUE(ParseNetworkTestRecord(unended, record));
  EXPECT_EQ(NetworkTestText(record), std::string(kNetworkTestTextBytes - 1, 'd'));
}

TEST(NetworkTestReport, DatesAreTheCtimeFormOfLocalTime) {
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  // A day below ten is padded with a space, not a zero. The zone is pinned to UTC above so that
  // local time gives the same text on each machine.
  EXPECT_EQ(DateText(0), "Thu Jan  1 00:00:00 1970\n");
  EXPECT_EQ(DateText(741476948), "Wed Jun 30 21:49:08 1993\n");
}

TEST(NetworkTestReport, RatesBeyondTheColumnsStillPrint) {
  BandwidthTestResult result{};
  // The table shows bytes per second divided by 128, here about 2.3e10, which is held at the
  // largest 32-bit int.
  result.receive_rate = 3.0e12f;  // no cast may overflow
  result.bytes_sent = -1.0;
  const std::string table = FormatNetworkTestReport(result, "now\n");
  EXPECT_NE(table.find(" Bitrate, kBit    |  2147483647  |       0   |\n"), std::string::npos)
      << table;
  EXPECT_NE(table.find(" Total, kB        |      0  |       0   |\n"), std::string::npos) << table;
  // The date row closes the table, and its line break is the one that came with the text.
  EXPECT_EQ(table.substr(table.size() - 21), " Date:           now\n");
}

}  // namespace
}  // namespace morvelta
