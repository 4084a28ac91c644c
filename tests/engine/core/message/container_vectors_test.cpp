// The golden vectors written by the reference script: our bytes must equal its bytes, and what we
// read from its bytes must equal the entries it describes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/core/message/message_container.h"
#include "tests/engine/core/message/container_test_support.h"

namespace morvelta {
namespace {

using test::EntryLines;
using test::FromHex;
using test::ReadFileText;
using test::ReadLines;
using test::ToHex;

std::string VectorDir() {
  const std::string source = test::SourceDir();
  return source.empty() ? source : source + "/tests/vectors/container/";
}

struct Vector {
  const char* name;
  // Whether the public adders can build it (an empty binary exists only on the wire).
  bool buildable;
};

constexpr Vector kVectors[] = {
    {"empty", true},
    {"bool_true", true},
    {"set_auto_login", true},
    {"each_type", true},
    {"empty_values", false},
    {"repeated_names", true},
    {"bool_raw_byte", false},
    {"name_254", true},
    {"binary_64k", true},
    {"repeated_byte", true},
    {"login_body", true},
    {"keep_alive", true},
    {"check_login_status", true},
};

TEST(ContainerVectors, EveryGoldenVectorMatchesBothWays) {
  ASSERT_FALSE(VectorDir().empty()) << "source tree unknown";
  for (const Vector& vector : kVectors) {
    SCOPED_TRACE(vector.name);
    const std::string base = VectorDir() + vector.name;
    std::string hex = ReadFileText(base + ".hex");
    while (!hex.empty() && (hex.back() == '\n' || hex.back() == '\r')) hex.pop_back();
    const std::vector<uint8_t> wire = FromHex(hex);
    ASSERT_GE(wire.size(), 4u) << "missing or malformed " << base << ".hex";
    std::vector<std::string> expected;
    for (const std::string& line : ReadLines(base + ".entries")) {
      expected.push_back(test::NormalisedLine(line));
    }

    MessageContainer read;
    ASSERT_TRUE(read.AddInt("stale", 1));
    ASSERT_TRUE(read.Deserialize(wire));
    EXPECT_EQ(EntryLines(read), expected);
    EXPECT_EQ(read.Count(), expected.size());

    // Carried entries (an odd bool byte, an empty binary) go out exactly as they came in.
    std::vector<uint8_t> again;
    ASSERT_TRUE(read.Serialize(again));
    EXPECT_EQ(ToHex(again), hex);

    if (!vector.buildable) continue;
    MessageContainer built;
    for (const std::string& line : expected) ASSERT_TRUE(test::AddEntryLine(built, line)) << line;
    std::vector<uint8_t> out;
    ASSERT_TRUE(built.Serialize(out));
    EXPECT_EQ(ToHex(out), hex);
  }
}

// The hand-worked examples the format was agreed with, independent of the script.
TEST(ContainerVectors, AgreedExamples) {
  MessageContainer one;
  ASSERT_TRUE(one.AddBool("a", true));
  std::vector<uint8_t> out;
  ASSERT_TRUE(one.Serialize(out));
  EXPECT_EQ(ToHex(out),
            "05000000"
            "0280cc4efdb194");

  MessageContainer login;
  ASSERT_TRUE(login.AddString("Method", "SetAutoLogin"));
  ASSERT_TRUE(login.AddInt("AutoLogin", 1));
  EXPECT_EQ(ToHex({login.RawEntries().begin(), login.RawEntries().end()}),
            "074d6574686f6400030d000000536574417574"
            "6f4c6f67696e000a4175746f4c6f67696e000101000000");
  ASSERT_TRUE(login.Serialize(out));
  EXPECT_EQ(ToHex(out),
            "2a000000"
            "077146d4b2b32d5ebfd086d84f0c35d0ef6caf4807a9e7f6521c373906e9f86fe3f00f6b0000");
}

}  // namespace
}  // namespace morvelta
