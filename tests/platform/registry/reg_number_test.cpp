// The store's rule for numbers, as the engine's settings and the program's own values read
// them: four-byte DWORDs and texts, including the decimal text a first start's copy makes of
// a DWORD.

#include "platform/registry/reg_number.h"

#include <gtest/gtest.h>

#include <optional>
#include <string_view>
#include <vector>

namespace kx {
namespace {

// Builds the value from raw bytes, so a row can pair a type with data of a length that does not
// fit it, such as a DWORD of three bytes.
RegValue Value(uint32_t type, std::vector<uint8_t> data) {
  RegValue value;
  value.type = type;
  value.data = std::move(data);
  return value;
}

// Copies just the characters and adds no NUL, so these texts end where their data ends. The row
// about an embedded NUL spells out its bytes through Value instead.
RegValue Text(std::string_view text, uint32_t type = kRegSz) {
  return Value(type, std::vector<uint8_t>(text.begin(), text.end()));
}

TEST(RegNumber, ReadsDwordsAndTextsAlike) {
  struct Case {
    const char* name;
    RegValue value;
    std::optional<int32_t> number;
  };
  // DWORD bytes are little-endian: 14 0F 02 00 is 0x020F14, or 134932, the same number the decimal
  // text row expects.
  const Case cases[] = {
      {"dword", Value(kRegDword, {0x14, 0x0F, 0x02, 0x00}), 0x020F14},
      {"dword -1", Value(kRegDword, {0xFF, 0xFF, 0xFF, 0xFF}), -1},
      {"dword of three bytes", Value(kRegDword, {1, 2, 3}), std::nullopt},
      {"dword of five bytes", Value(kRegDword, {1, 2, 3, 4, 5}), std::nullopt},
      {"decimal text", Text("134932"), 134932},
      {"hex text", Text("0x20"), 32},
      {"octal text", Text("010"), 8},
      {"blank, digits, letters", Text(" 12abc"), 12},
      {"negative", Text("-12"), -12},
      {"2^32-1 keeps the low 32 bits", Text("4294967295"), -1},
      {"text ends at its NUL", Value(kRegSz, {'7', 0, '9'}), 7},
      {"yes", Text("YES"), 1},
      {"true", Text("True"), 1},
      {"no", Text("no"), 0},
      {"false", Text("FALSE"), 0},
      {"a word must be the whole text", Text(" yes"), std::nullopt},
      {"another word", Text("maybe"), std::nullopt},
      {"empty text", Text(""), std::nullopt},
      {"expandable text", Text("12", kRegExpandSz), std::nullopt},
      {"binary", Value(kRegBinary, {1, 0, 0, 0}), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // No row expects this number, so it shows whether the output was written. A failed read has to
    // return false and also leave the caller's variable as it was.
    int32_t number = 0x55AA55AA;
    const bool read = ReadRegNumber(c.value, &number);
    EXPECT_EQ(read, c.number.has_value());
    EXPECT_EQ(number, c.number.value_or(0x55AA55AA));
  }
}

}  // namespace
}  // namespace kx
