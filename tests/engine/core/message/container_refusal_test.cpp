// Deserialize treats its input as hostile: every malformed form is refused and the container keeps
// what it held before.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/core/message/message_container.h"
#include "engine/core/message/range_coder.h"
#include "engine/core/wire/byte_writer.h"
#include "tests/engine/core/message/container_test_support.h"

namespace morvelta {
namespace {

using test::EntryLines;
using test::FromHex;

// A well-formed size field over a correctly coded raw list, however malformed the list is.
std::vector<uint8_t> WireOfRaw(const std::vector<uint8_t>& raw) {
  std::vector<uint8_t> wire;
  ByteWriter(wire).WriteU32Le(static_cast<uint32_t>(raw.size()));
  RangeCoder::Encode(raw, wire);
  return wire;
}

std::vector<uint8_t> ValidWire() {
  MessageContainer source;
  source.AddString("Method", "Login");
  source.AddInt("Port", 5050);
  source.AddBinary("Blob", "\x01\x02\x03", 3);
  source.AddBool("Flag", true);
  std::vector<uint8_t> wire;
  source.Serialize(wire);
  return wire;
}

class ContainerRefusal : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(held_.AddString("Kept", "old"));
    ASSERT_TRUE(held_.AddInt("Kept", 9));
    before_ = EntryLines(held_);
  }

  void ExpectRefusedAndKept(const std::vector<uint8_t>& wire) {
    EXPECT_FALSE(held_.Deserialize(wire));
    EXPECT_EQ(EntryLines(held_), before_);
    EXPECT_EQ(held_.Count(), 2u);
  }

  MessageContainer held_;
  std::vector<std::string> before_;
};

TEST_F(ContainerRefusal, MalformedEntryLists) {
  struct Case {
    const char* name;
    const char* raw;
  };
  const Case cases[] = {
      // With L = 0 the length byte itself would pass for the name's NUL.
      {"name length 0", "000001"},
      {"name length 0 after a good entry",
       "0261000001"
       "00000101"},
      {"name without its NUL", "0261620001"},
      {"name runs past the list", "056100"},
      {"type byte missing", "026100"},
      {"type 5",
       "02610005"
       "00"},
      {"type 255",
       "026100ff"
       "00"},
      {"bool value missing", "02610000"},
      {"int value truncated",
       "02610001"
       "010000"},
      {"8-byte value truncated",
       "02610002"
       "01000000020000"},
      {"string length field truncated",
       "02610003"
       "0100"},
      // A zero-length string has no NUL: a getter would point at the next entry.
      {"string length 0",
       "02610003"
       "00000000"},
      {"string length 0 then an entry",
       "02610003"
       "00000000"
       "0262000001"},
      {"string without its final NUL",
       "02610003"
       "02000000"
       "4142"},
      {"string runs past the list",
       "02610003"
       "05000000"
       "414200"},
      {"binary runs past the list",
       "02610004"
       "02000000"
       "41"},
      // 32-bit position arithmetic would wrap here and pass.
      {"binary length 0xFFFFFFFF",
       "02610004"
       "ffffffff"
       "41424344"},
      {"binary length 0xFFFFFFFC",
       "02610004"
       "fcffffff"
       "41424344"},
      {"trailing byte after the last entry",
       "0261000001"
       "02"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectRefusedAndKept(WireOfRaw(FromHex(c.raw)));
  }
}

TEST_F(ContainerRefusal, MalformedWireForms) {
  const std::vector<uint8_t> valid = ValidWire();
  std::vector<uint8_t> extra = valid;
  extra.push_back(0);
  std::vector<uint8_t> corrupted = valid;
  corrupted[6] ^= 0x40;

  struct Case {
    const char* name;
    std::vector<uint8_t> wire;
  };
  const Case cases[] = {
      {"nothing", {}},
      {"three bytes", {0, 0, 0}},
      {"size but no coded part", FromHex("05000000")},
      {"coded part of three bytes", FromHex("05000000"
                                            "0280cc")},
      {"one extra coded byte", extra},
      {"corrupted coded byte", corrupted},
      {"size one above the cap", FromHex("01000001"
                                         "0280cc4efdb194")},
      {"size 0xFFFFFFFF", FromHex("ffffffff"
                                  "0280cc4efdb194")},
      // Claims the whole cap with ten coded bytes: the stream runs out long before, and the
      // output grows only as bytes are decoded.
      {"size at the cap, stream short", FromHex("00000001"
                                                "00000000000000000000")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectRefusedAndKept(c.wire);
  }
  EXPECT_FALSE(held_.Deserialize(nullptr, 8));
  EXPECT_EQ(EntryLines(held_), before_);
}

TEST_F(ContainerRefusal, EveryTruncationOfAValidForm) {
  const std::vector<uint8_t> valid = ValidWire();
  ASSERT_TRUE(MessageContainer().Deserialize(valid));
  for (size_t length = 0; length < valid.size(); ++length) {
    SCOPED_TRACE(length);
    ExpectRefusedAndKept({valid.begin(), valid.begin() + static_cast<ptrdiff_t>(length)});
  }
}

// A value other than 0 or 1 in a bool is read, not refused.
TEST(ContainerLenientBool, AnyNonZeroByteReadsAsTrue) {
  MessageContainer container;
  ASSERT_TRUE(
      container.Deserialize(WireOfRaw(FromHex("0261000002"
                                              "0262000000"))));
  bool value = false;
  ASSERT_TRUE(container.GetBool("a", value));
  EXPECT_TRUE(value);
  ASSERT_TRUE(container.GetBool("b", value));
  EXPECT_FALSE(value);
}

}  // namespace
}  // namespace morvelta
