/*
 * The display name of the system is taken from text in os-release format, first from strings in
 * memory, then from temporary files, and finally from the machine running the test. The parser
 * follows shell quoting, lets the last usable assignment win and skips lines above a length limit.
 * The file reader adds a limit on how much of the file is looked at.
 */
#include "engine/core/diag/os_info.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <string>

namespace morvelta {
namespace {

TEST(OsReleaseTest, ParsesPrettyName) {
  struct Case {
    const char* name;
    std::string text;
    // An assignment with an empty value gives "", while nullopt means that no usable assignment
    // was found.
    std::optional<std::string> pretty;
  };
  // Inside double quotes a backslash escapes a quote, a backslash, a dollar sign or a backtick;
  // before other characters, as in \n, it stays in the text. Single quotes keep backslashes as
  // they are. Quoted and bare parts that touch are joined into one value.
  const Case kCases[] = {
      {"double quotes", "NAME=\"Debian\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n",
       "Debian GNU/Linux 12 (bookworm)"},
      {"single quotes keep backslashes", "PRETTY_NAME='A \\\"b\\\" c'", "A \\\"b\\\" c"},
      {"unquoted", "PRETTY_NAME=Arch\n", "Arch"},
      {"escapes in double quotes", "PRETTY_NAME=\"say \\\"hi\\\" \\\\ \\$HOME \\` \\n\"",
       "say \"hi\" \\ $HOME ` \\n"},
      {"joined words", "PRETTY_NAME=\"Foo \"'Bar'\\ Baz\n", "Foo Bar Baz"},
      {"empty value", "PRETTY_NAME=\n", ""},
      {"CRLF line", "PRETTY_NAME=\"Win Ends\"\r\n", "Win Ends"},
      {"leading blanks, comments, other keys",
       "# PRETTY_NAME=\"commented\"\n  PRETTY_NAME=\"Indented\"\nPRETTY_NAMES=\"other\"\n",
       "Indented"},
      {"last assignment wins", "PRETTY_NAME=\"First\"\nPRETTY_NAME=\"Second\"\n", "Second"},
      {"unclosed quote is skipped", "PRETTY_NAME=\"Good\"\nPRETTY_NAME=\"Bad\n", "Good"},
      {"control characters become blanks", "PRETTY_NAME=\"Tab\there\"", "Tab here"},
      {"space before the equals sign", "PRETTY_NAME =\"No\"\n", std::nullopt},
      {"no key", "NAME=\"Debian\"\nID=debian\n", std::nullopt},
      {"empty text", "", std::nullopt},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ParseOsReleasePrettyName(c.text), c.pretty);
  }
}

TEST(OsReleaseTest, SkipsOverlongLines) {
  // The key, the equals sign and the opening quote take 13 bytes and the closing quote one, which
  // makes the 14 taken off the limit.
  const std::string at_limit =
      "PRETTY_NAME=\"" + std::string(kMaxOsReleaseLineBytes - 14, 'x') + "\"";
  ASSERT_EQ(at_limit.size(), kMaxOsReleaseLineBytes);
  EXPECT_EQ(ParseOsReleasePrettyName(at_limit + "\n")->size(), kMaxOsReleaseLineBytes - 14);

  const std::string over = "PRETTY_NAME=\"" + std::string(kMaxOsReleaseLineBytes, 'y') + "\"";
  // The overlong line comes last and would win if it were read, even in part; "Short" shows that
  // it is dropped whole.
  EXPECT_EQ(ParseOsReleasePrettyName("PRETTY_NAME=\"Short\"\n" + over + "\n"), "Short");
  EXPECT_EQ(ParseOsReleasePrettyName(over), std::nullopt);
}

class OsReleaseFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = ::testing::TempDir() + "os-release-XXXXXX";
    // mkstemp writes the chosen name over the X's, so path_ holds the real name afterwards. The
    // descriptor can be closed because Write opens the file again by name.
    const int fd = mkstemp(path_.data());
    ASSERT_GE(fd, 0);
    close(fd);
  }
  void TearDown() override { unlink(path_.c_str()); }
  void Write(const std::string& text) {
    std::ofstream(path_, std::ios::binary | std::ios::trunc) << text;
  }
  std::string path_;
};

TEST_F(OsReleaseFileTest, ReadsAFixtureWithOddQuotingAndAnOverlongLine) {
  Write(
      "# fixture\n"
      "NAME='Odd'\n"
      "PRETTY_NAME=\"Odd \\\"Linux\\\" \"'1.0'\n" +
      std::string(kMaxOsReleaseLineBytes + 1, '#') +
      "\n"
      "PRETTY_NAME=\"" +
      std::string(kMaxOsReleaseLineBytes, 'z') + "\"\n");
  // The overlong comment must not stop the reader, and the overlong assignment after it must not
  // replace the earlier name.
  EXPECT_EQ(ReadOsReleasePrettyName(path_.c_str()), "Odd \"Linux\" 1.0");
}

TEST_F(OsReleaseFileTest, ReadsNoFurtherThanTheFileBound) {
  // The only assignment lies after the bound, the line before it is cut by it.
  std::string text;
  while (text.size() < kMaxOsReleaseFileBytes - 10) text += "# filler line\n";
  // Filler lines are 14 bytes, so the text now ends between 10 bytes before the bound and 3 past
  // it. At most "PRETTY_NAM" of the first assignment lies within the bound, not even the whole
  // key.
  text += "PRETTY_NAME=\"Cut in two\"\nPRETTY_NAME=\"Past the bound\"\n";
  Write(text);
  EXPECT_EQ(ReadOsReleasePrettyName(path_.c_str()), std::nullopt);
}

TEST(OsReleaseTest, MissingFileGivesNothing) {
  EXPECT_EQ(ReadOsReleasePrettyName("/nonexistent/os-release"), std::nullopt);
}

TEST(OsInfoTest, ReadsThisMachine) {
  const auto info = ReadOsInfo();
  ASSERT_TRUE(info.has_value());
  // The contents differ between machines, so just their presence is checked.
  EXPECT_FALSE(info->pretty_name.empty());
  EXPECT_FALSE(info->kernel_release.empty());
}

}  // namespace
}  // namespace morvelta
