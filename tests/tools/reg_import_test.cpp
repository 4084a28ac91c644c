/*
 * Feeds short texts to ParseImport and checks the keys, values and line numbers it gives back, or
 * the error. The first two tests cover accepted input: one value line at a time, then a whole text
 * with comments and blank lines. The last covers refused input, where the error must name the line
 * and no keys may be left. Nothing here opens a store, since parsing only builds a list in memory.
 */
#include "tools/kxreg/reg_import.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace kxreg {
namespace {

// Gives the bytes of the text without a closing NUL, since parsed text data has none.
std::vector<uint8_t> Bytes(std::string_view text) {
  return std::vector<uint8_t>(text.begin(), text.end());
}

TEST(ParseImportTest, GoodLines) {
  struct Case {
    const char* label;
    std::string line;  // under a [k] line
    std::string name;
    uint32_t type;
    std::vector<uint8_t> data;
  };
  // Most lines are raw strings, so their backslashes reach the parser as typed and it has to
  // decode them. Numbers become little-endian bytes: dword:1F is 31, stored as 1f 00 00 00, with
  // or without leading zeros. 4294967295 is 2^32 - 1, the largest type number that fits in 32
  // bits.
  const Case cases[] = {
      {"text", R"("Skin"=sz:"Blue")", "Skin", kx::kRegSz, Bytes("Blue")},
      {"escapes", R"("a\"b"=sz:"q\" b\\ n\n r\r t\t x\x01\x7f")", "a\"b", kx::kRegSz,
       Bytes("q\" b\\ n\n r\r t\t x\x01\x7f")},
      {"NUL inside text", R"("z"=sz:"a\x00b")", "z", kx::kRegSz, Bytes(std::string("a\0b", 3))},
      {"UTF-8 kept", "\"é\"=sz:\"日本\"", "é", kx::kRegSz, Bytes("日本")},
      {"empty text", R"("e"=sz:"")", "e", kx::kRegSz, {}},
      {"expand", R"("p"=expand_sz:"$HOME")", "p", kx::kRegExpandSz, Bytes("$HOME")},
      {"default value", R"(@=sz:"d")", "", kx::kRegSz, Bytes("d")},
      {"dword", R"("n"=dword:0000001f)", "n", kx::kRegDword, {0x1f, 0, 0, 0}},
      {"short dword", R"("n"=dword:1F)", "n", kx::kRegDword, {0x1f, 0, 0, 0}},
      {"dword max", R"("n"=dword:ffffffff)", "n", kx::kRegDword, {0xff, 0xff, 0xff, 0xff}},
      {"binary", R"("b"=hex:01,02,ff)", "b", kx::kRegBinary, {1, 2, 0xff}},
      {"binary blanks", "\"b\" = hex: 01 , 02,FF ", "b", kx::kRegBinary, {1, 2, 0xff}},
      {"empty binary", R"("b"=hex:)", "b", kx::kRegBinary, {}},
      {"other type", R"("m"=hex(7):61,00,00)", "m", 7, {0x61, 0, 0}},
      {"largest type", R"("m"=hex(4294967295):00)", "m", 0xFFFFFFFFu, {0}},
      {"trailing comment", R"("n"=dword:1 ; one)", "n", kx::kRegDword, {1, 0, 0, 0}},
      {"leading blanks", "  \t\"n\"=dword:2", "n", kx::kRegDword, {2, 0, 0, 0}},
      {"CRLF", "\"n\"=dword:3\r", "n", kx::kRegDword, {3, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<ImportKey> keys;
    ImportError error;
    ASSERT_TRUE(ParseImport("[k]\n" + c.line + "\n", &keys, &error))
        << error.line << ": " << error.message;
    // These two are assertions because the next lines index into the vectors, which would be out
    // of range if nothing was parsed.
    ASSERT_EQ(keys.size(), 1u);
    ASSERT_EQ(keys[0].values.size(), 1u);
    const ImportValue& value = keys[0].values[0];
    EXPECT_EQ(value.value.name, c.name);
    EXPECT_EQ(value.value.type, c.type);
    EXPECT_EQ(value.value.data, c.data);
    EXPECT_EQ(value.line, 2u);
  }
}

TEST(ParseImportTest, KeysCommentsAndBlankLines) {
  const std::string text =
      "; fixture\n"
      "\n"
      "[]\n"
      "@=sz:\"root\"\n"
      "[Software\\Morvelta\\Current configuration]\n"
      "   ; indented comment\n"
      "\"Server\"=sz:\"ABCD\"\n"
      "[Odd ] name]\n";
  std::vector<ImportKey> keys;
  ImportError error;
  ASSERT_TRUE(ParseImport(text, &keys, &error)) << error.message;
  // Three headings give three keys, and "[]" counts as one of them: it names the root.
  ASSERT_EQ(keys.size(), 3u);
  EXPECT_EQ(keys[0].path, "");
  EXPECT_EQ(keys[1].path, "Software\\Morvelta\\Current configuration");
  EXPECT_EQ(keys[1].line, 5u);
  EXPECT_EQ(keys[1].values.at(0).line, 7u);
  // Only the last bracket on the line closes the heading, so a key name may contain one.
  EXPECT_EQ(keys[2].path, "Odd ] name");
}

TEST(ParseImportTest, BadLinesNameTheirLine) {
  struct Case {
    const char* label;
    std::string text;
    size_t line;
  };
  // The length cases use sizes that must be refused: a key component of 256 characters, a value
  // name of 16384, and a line whose text alone fills kMaxLineBytes. 4294967296 is one more than
  // the largest type. A dword takes at most eight bare hex digits, so both nine digits and a 0x
  // prefix fail. In the last case four good lines come before the bad one.
  const Case cases[] = {
      {"value before key", "\"a\"=sz:\"x\"\n", 1},
      {"garbage", "[k]\nhello\n", 2},
      {"unclosed key", "[k]\n[k2\n", 2},
      {"empty component", "[a\\\\b]\n", 1},
      {"leading backslash", "[\\a]\n", 1},
      {"trailing backslash", "[a\\]\n", 1},
      {"component too long", "[k]\n[" + std::string(256, 'x') + "]\n", 2},
      {"control character in key", "[a\x01]\n", 1},
      {"unterminated text", "[k]\n\"a\"=sz:\"abc\n", 2},
      {"unterminated name", "[k]\n\"a=sz:\"abc\"\n", 2},
      {"bad escape", "[k]\n\"a\"=sz:\"\\q\"\n", 2},
      {"short \\x", "[k]\n\"a\"=sz:\"\\x4\"\n", 2},
      {"\\x at the end", "[k]\n\"a\"=sz:\"\\x", 2},
      {"missing =", "[k]\n\"a\" sz:\"x\"\n", 2},
      {"unknown type", "[k]\n\"a\"=qword:1\n", 2},
      {"dword too long", "[k]\n\"a\"=dword:123456789\n", 2},
      {"dword empty", "[k]\n\"a\"=dword:\n", 2},
      {"dword not hex", "[k]\n\"a\"=dword:0x10\n", 2},
      {"odd hex digit", "[k]\n\"a\"=hex:1,02\n", 2},
      {"hex dangling comma", "[k]\n\"a\"=hex:01,\n", 2},
      {"type too big", "[k]\n\"a\"=hex(4294967296):00\n", 2},
      {"type missing", "[k]\n\"a\"=hex():00\n", 2},
      {"trailing text", "[k]\n\"a\"=sz:\"x\" y\n", 2},
      {"name with NUL", "[k]\n\"a\\x00\"=sz:\"x\"\n", 2},
      {"name too long", "[k]\n\"" + std::string(16384, 'n') + "\"=sz:\"x\"\n", 2},
      {"line too long", "[k]\n\"a\"=sz:\"" + std::string(kMaxLineBytes, 'x') + "\"\n", 2},
      {"fault after good lines", "[k]\n\"a\"=sz:\"x\"\n[j]\n\"b\"=dword:1\n@=nonsense\n", 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<ImportKey> keys;
    ImportError error;
    EXPECT_FALSE(ParseImport(c.text, &keys, &error));
    // The line is counted from the start of the text, not from the nearest key.
    EXPECT_EQ(error.line, c.line);
    EXPECT_FALSE(error.message.empty());
    // Keys parsed before the fault are dropped as well, so a caller cannot apply half a file.
    EXPECT_TRUE(keys.empty());
  }
}

}  // namespace
}  // namespace kxreg
