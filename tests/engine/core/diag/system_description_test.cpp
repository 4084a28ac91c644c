/*
 * The description text is checked in three steps: formatting from fixed facts, copying into a
 * buffer of limited size, and building the whole text for the running machine. The builder writes
 * into a caller's buffer and answers the text length without the NUL, or -1 when it has no buffer
 * to write to. Buffers are allocated one byte larger than the size passed on, and that last byte
 * must stay unchanged.
 */
#include "engine/core/diag/system_description.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/core/diag/directx_version.h"
#include "engine/core/util/bounded_text.h"

namespace morvelta {
namespace {

TEST(SystemDescriptionTest, ExactFormat) {
  struct Case {
    const char* name;
    SystemFacts facts;
    const char* text;
  };
  // Without system information the first line is empty but its newline stays, so the processor
  // line is still the second. An empty brand or application name likewise keeps its label and
  // separator.
  const Case kCases[] = {
      {"full",
       {OsInfo{"Debian GNU/Linux 12 (bookworm)", "6.1.0-18-amd64"}, 586, 25,
        "AMD Ryzen 7 5800X 8-Core Processor", "Brisvane 1.0"},
       "Debian GNU/Linux 12 (bookworm) (Kernel 6.1.0-18-amd64) \n"
       "Proc: Type 586 Level 25; AMD Ryzen 7 5800X 8-Core Processor\n"
       "Client: Brisvane 1.0"},
      {"no OS information",
       {std::nullopt, 586, 6, "Intel(R) Core(TM) i5", "App"},
       "\nProc: Type 586 Level 6; Intel(R) Core(TM) i5\nClient: App"},
      {"no brand, no name",
       {OsInfo{"Linux", "6.8"}, 586, 4, "", ""},
       "Linux (Kernel 6.8) \nProc: Type 586 Level 4; \nClient: "},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(FormatSystemDescription(c.facts), c.text);
  }
}

TEST(SystemDescriptionTest, BoundedCopyNeverOverflows) {
  struct Case {
    const char* name;
    std::string text;
    // Counts the NUL: "abc" needs 4, and a size of 1 leaves room for an empty text.
    std::size_t out_size;
    std::string expected;
  };
  const Case kCases[] = {
      {"fits", "abc", 4, "abc"},
      {"one byte short", "abcd", 4, "abc"},
      {"room for the NUL only", "abc", 1, ""},
      // "ü" is two bytes; a cut between them would leave half a character.
      {"keeps characters whole", "xü", 3, "x"},
      {"euro sign whole", "a\xE2\x82\xAC", 5, "a\xE2\x82\xAC"},
      {"euro sign cut", "a\xE2\x82\xAC", 4, "a"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::vector<char> out(c.out_size + 1, 0x55);
    // The result is the length copied, not the length of the source: "abcd" with size 4 answers 3.
    // The euro sign takes three bytes, so "a" and the sign need 5 with the NUL; at size 4 the
    // whole sign is dropped and the answer is 1.
    EXPECT_EQ(CopyTextBounded(c.text, out.data(), c.out_size), static_cast<int>(c.expected.size()));
    EXPECT_STREQ(out.data(), c.expected.c_str());
    EXPECT_EQ(out[c.out_size], 0x55);
  }
  char one = 0x55;
  // With size 0 not even the NUL fits, so this is an error and not an empty text.
  EXPECT_EQ(CopyTextBounded("abc", &one, 0), -1);
  EXPECT_EQ(one, 0x55);
  EXPECT_EQ(CopyTextBounded("abc", nullptr, 10), -1);
}

TEST(SystemDescriptionTest, DescribesThisMachine) {
  const auto os = ReadOsInfo();
  ASSERT_TRUE(os.has_value());
  std::vector<char> out(kSystemTextBytes + 1, 0x55);
  const int length = BuildSystemDescription("Brisvane", out.data(), kSystemTextBytes);
  ASSERT_GT(length, 0);
  const std::string text(out.data());
  EXPECT_EQ(static_cast<int>(text.size()), length);
  EXPECT_LT(text.size(), kSystemTextBytes);
  EXPECT_EQ(out[kSystemTextBytes], 0x55);
  // A match searched at position 0 alone means that the text starts with this prefix.
  EXPECT_EQ(text.rfind(os->pretty_name + " (Kernel " + os->kernel_release + ") ", 0), 0u);
  EXPECT_NE(text.find("\nProc: Type 586 Level "), std::string::npos);
  // The client line comes last, so finding it whole also shows that the text was not cut on this
  // machine.
  EXPECT_TRUE(text.ends_with("\nClient: Brisvane"));
}

TEST(SystemDescriptionTest, LongApplicationNameIsCutAtTheBound) {
  // The name alone is twice the bound, so the text is cut whatever the lengths of the system and
  // processor names.
  const std::string name(2 * kSystemTextBytes, 'n');
  std::vector<char> out(kSystemTextBytes + 1, 0x55);
  // The cut falls among one-byte letters, so no room is lost to keeping a character whole: the
  // buffer is filled up to the NUL.
  EXPECT_EQ(BuildSystemDescription(name, out.data(), kSystemTextBytes),
            static_cast<int>(kSystemTextBytes - 1));
  EXPECT_EQ(out[kSystemTextBytes - 1], '\0');
  EXPECT_EQ(out[kSystemTextBytes], 0x55);
  EXPECT_EQ(BuildSystemDescription("x", nullptr, kSystemTextBytes), -1);
}

TEST(DirectXVersionTest, IsAbsent) { EXPECT_EQ(GetDirectXVersion(), 0); }

}  // namespace
}  // namespace morvelta
