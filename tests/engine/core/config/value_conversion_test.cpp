/*
 * Conversions between the stored registry types and the kinds a caller can ask for are checked in
 * both directions. For reads, a value is stored through the raw key with an exact type and fetched
 * through ConfigKey; for writes, ConfigKey stores it and the raw key shows the type and bytes that
 * arrived. A read answers a positive size on success, the negated needed size when the buffer is
 * too small, and 0 when the conversion is refused. The last test covers the variant that sizes a
 * vector itself.
 */
#include <cstring>
#include <vector>

#include "engine/core/config/config_key.h"
#include "tests/engine/core/config/config_store_fixture.h"

namespace morvelta::testing {
namespace {

// Fills the buffer before a read; a byte that still holds this value afterwards counts as not
// written.
constexpr uint8_t kCanary = 0x55;
// Larger than the biggest size offered in the table, 16, so a write past the offered size lands
// inside the array and is noticed.
constexpr int kBufferBytes = 32;

class ValueConversionTest : public ConfigStoreTest {};

// Least significant byte first: 32 gives 20 00 00 00 in hex, and -12, converted to 0xFFFFFFF4,
// gives F4 FF FF FF.
std::vector<uint8_t> Le32(uint32_t v) {
  return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
          static_cast<uint8_t>(v >> 24)};
}

// Reads deliver text with a closing NUL, which is added here by default: "abc" becomes four bytes.
std::vector<uint8_t> TextBytes(const char* text, bool with_nul = true) {
  std::vector<uint8_t> bytes(text, text + std::strlen(text));
  if (with_nul) bytes.push_back(0);
  return bytes;
}

TEST_F(ValueConversionTest, ReadsEveryStoredTypeInEveryKind) {
  struct Case {
    const char* name;
    uint32_t type;
    std::vector<uint8_t> stored;
    // kWide delivers UTF-16, but sizes still count bytes: an accented letter takes 2, a surrogate
    // pair 4 and the NUL 2, which makes the 8 of the surrogate case.
    int kind;
    int size;  // offered buffer size; the buffer itself is always kBufferBytes
    // On success this is the size of the value in its text or stored form, not of the number
    // delivered: "0x20" read as a number writes four bytes but answers 5. A negative result is the
    // size needed, so "abc" offered 3 bytes gives -4.
    int expected_result;
    std::vector<uint8_t> expected_bytes;  // delivered bytes; nothing else may change
    // Passes a null pointer together with the size. The answer then depends on the conversion:
    // stored text gives -4 for size 0 but 0 for size 8, while a DWORD turned into text still
    // reports the size it needs, -5 for 1234, even when 16 bytes are offered.
    bool null_buffer = false;
  };
  // Nothing delivered: the whole buffer must still hold the canary.
  const std::vector<uint8_t> none;
  // Numbers in text follow C prefixes, so "0x20" is 32 and "010" is octal 8. Leading blanks and
  // trailing letters are tolerated around digits, but yes, no, true and false must be the whole
  // text. Values up to 2^32-1 keep their bit pattern. In the other direction a DWORD is printed as
  // signed, so 0xFFFFFFFF becomes "-1" and answers 3.
  const Case cases[] = {
      {"hex text as number", kx::kRegSz, Bytes("0x20"), ConfigKey::kNumber, 4, 5, Le32(32)},
      {"blank, digits, letters", kx::kRegSz, Bytes(" 12abc"), ConfigKey::kNumber, 4, 7, Le32(12)},
      {"negative decimal", kx::kRegSz, Bytes("-12"), ConfigKey::kNumber, 4, 4, Le32(-12)},
      {"leading zero is octal", kx::kRegSz, Bytes("010"), ConfigKey::kNumber, 4, 4, Le32(8)},
      {"YES in any case", kx::kRegSz, Bytes("YES"), ConfigKey::kNumber, 4, 4, Le32(1)},
      {"true", kx::kRegSz, Bytes("True"), ConfigKey::kNumber, 4, 5, Le32(1)},
      {"no", kx::kRegSz, Bytes("no"), ConfigKey::kNumber, 4, 3, Le32(0)},
      {"FALSE", kx::kRegSz, Bytes("FALSE"), ConfigKey::kNumber, 4, 6, Le32(0)},
      {"word must be the whole text", kx::kRegSz, Bytes(" yes"), ConfigKey::kNumber, 4, 0, none},
      {"other word fails", kx::kRegSz, Bytes("maybe"), ConfigKey::kNumber, 4, 0, none},
      {"empty text fails", kx::kRegSz, Bytes(""), ConfigKey::kNumber, 4, 0, none},
      {"2^32-1 keeps low 32 bits", kx::kRegSz, Bytes("4294967295"), ConfigKey::kNumber, 4, 11,
       Le32(0xFFFFFFFF)},
      {"0xFFFFFFFF keeps low 32 bits", kx::kRegSz, Bytes("0xFFFFFFFF"), ConfigKey::kNumber, 4, 11,
       Le32(0xFFFFFFFF)},
      {"number needs 4 bytes", kx::kRegSz, Bytes("0x20"), ConfigKey::kNumber, 3, -4, none},
      {"text as text", kx::kRegSz, Bytes("abc"), ConfigKey::kText, 4, 4, TextBytes("abc")},
      {"empty text as text", kx::kRegSz, Bytes(""), ConfigKey::kText, 4, 1, TextBytes("")},
      {"text one byte short", kx::kRegSz, Bytes("abc"), ConfigKey::kText, 3, -4, none},
      {"text size probe", kx::kRegSz, Bytes("abc"), ConfigKey::kText, 0, -4, none, true},
      {"raw probe with room answers 0", kx::kRegSz, Bytes("abc"), ConfigKey::kText, 8, 0, none,
       true},
      {"text as raw", kx::kRegSz, Bytes("abc"), ConfigKey::kRaw, 8, 4, TextBytes("abc")},
      {"wide joins surrogates",
       kx::kRegSz,
       Bytes("\xC3\xA9\xF0\x9F\x98\x80"),
       ConfigKey::kWide,
       8,
       8,
       {0xE9, 0x00, 0x3D, 0xD8, 0x00, 0xDE, 0x00, 0x00}},
      {"wide one byte short", kx::kRegSz, Bytes("\xC3\xA9\xF0\x9F\x98\x80"), ConfigKey::kWide, 7,
       -8, none},
      {"expand text is no number", kx::kRegExpandSz, Bytes("12"), ConfigKey::kNumber, 4, 0, none},
      {"expand text as text", kx::kRegExpandSz, Bytes("%HOME%"), ConfigKey::kText, 8, 7,
       TextBytes("%HOME%")},
      {"expand text as wide", kx::kRegExpandSz, Bytes("a"), ConfigKey::kWide, 8, 4, {'a', 0, 0, 0}},
      {"4-byte binary as number",
       kx::kRegBinary,
       {1, 2, 3, 4},
       ConfigKey::kNumber,
       4,
       4,
       {1, 2, 3, 4}},
      {"binary larger than buffer",
       kx::kRegBinary,
       {1, 2, 3, 4, 5, 6},
       ConfigKey::kNumber,
       4,
       -6,
       none},
      {"binary as text fails", kx::kRegBinary, {'a', 'b'}, ConfigKey::kText, 8, 0, none},
      {"binary as wide fails", kx::kRegBinary, {'a', 0}, ConfigKey::kWide, 8, 0, none},
      {"binary as raw", kx::kRegBinary, {9, 8, 7}, ConfigKey::kRaw, 3, 3, {9, 8, 7}},
      {"dword as number", kx::kRegDword, Le32(5), ConfigKey::kNumber, 4, 4, Le32(5)},
      {"dword -1 as text", kx::kRegDword, Le32(0xFFFFFFFF), ConfigKey::kText, 8, 3,
       TextBytes("-1")},
      {"dword text too small", kx::kRegDword, Le32(1234), ConfigKey::kText, 4, -5, none},
      {"dword text probe", kx::kRegDword, Le32(1234), ConfigKey::kText, 16, -5, none, true},
      {"dword as wide fails", kx::kRegDword, Le32(5), ConfigKey::kWide, 8, 0, none},
      {"dword as raw", kx::kRegDword, Le32(7), ConfigKey::kRaw, 4, 4, Le32(7)},
      {"multi-sz as number fails", kx::kRegMultiSz, {'a', 0, 0}, ConfigKey::kNumber, 8, 0, none},
      {"multi-sz as text fails", kx::kRegMultiSz, {'a', 0, 0}, ConfigKey::kText, 8, 0, none},
      {"multi-sz as wide fails", kx::kRegMultiSz, {'a', 0, 0}, ConfigKey::kWide, 8, 0, none},
      {"multi-sz as raw fails", kx::kRegMultiSz, {'a', 0, 0}, ConfigKey::kRaw, 8, 0, none},
  };

  ConfigKey key(ConfigKey::kCurrentUser, "Client", false, true);
  ASSERT_TRUE(key.IsOpen());
  // ConfigKey picks the stored type from the kind, so types such as expandable or multi-string
  // text have to go in through the raw key. Using full_path makes both objects refer to the same
  // place.
  kx::RegKey raw = RawUserKey(key.full_path());
  ASSERT_TRUE(raw.IsOpen());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The same name is overwritten in each round; if the write failed, the read below would be
    // judged on the value of the case before.
    ASSERT_EQ(raw.SetValue("V", c.type, c.stored), kx::RegStatus::kOk);
    uint8_t buffer[kBufferBytes];
    std::memset(buffer, kCanary, sizeof buffer);
    EXPECT_EQ(key.GetValue(c.null_buffer ? nullptr : buffer, c.size, c.kind, "V"),
              c.expected_result);
    // The loop covers the whole array, not just the offered size. For "0x20" as a number, bytes 0
    // to 3 must be 20 00 00 00 in hex and the other 28 must be canaries.
    for (size_t i = 0; i < sizeof buffer; ++i) {
      const uint8_t want = i < c.expected_bytes.size() ? c.expected_bytes[i] : kCanary;
      ASSERT_EQ(buffer[i], want) << "byte " << i;
    }
  }
}

TEST_F(ValueConversionTest, WritesEveryKindInItsStoredForm) {
  const int32_t minus_seven = -7;
  // Three code units and the NUL, so sizeof gives 8 bytes; the last two of the three form a
  // surrogate pair and must end up as one four-byte UTF-8 character.
  const char16_t wide[] = u"\u00e9\U0001F600";
  // The array holds six units, 12 bytes with the final NUL, yet the stored text ends at the NUL
  // after "ab".
  const char16_t wide_with_nul[] = u"ab\0cd";
  const uint8_t raw[] = {0, 1, 2};
  struct Case {
    const char* name;
    const void* data;
    int size;
    int kind;
    bool expected_ok;
    uint32_t expected_type;  // kRegNone: nothing stored
    std::vector<uint8_t> expected_data;
  };
  // A number must be exactly four bytes. For text the size must merely not be zero: 1 still stores
  // all of "abc", because the length is taken from the text, while 0 is refused. A refused write
  // must leave no value behind.
  const Case cases[] = {
      {"number", &minus_seven, 4, ConfigKey::kNumber, true, kx::kRegDword, Le32(-7)},
      {"number of size 2", &minus_seven, 2, ConfigKey::kNumber, false, kx::kRegNone, {}},
      {"text size recomputed", "abc", 1, ConfigKey::kText, true, kx::kRegSz, Bytes("abc")},
      {"wide joined into UTF-8", wide, sizeof wide, ConfigKey::kWide, true, kx::kRegSz,
       Bytes("\xC3\xA9\xF0\x9F\x98\x80")},
      {"wide stops at NUL", wide_with_nul, sizeof wide_with_nul, ConfigKey::kWide, true, kx::kRegSz,
       Bytes("ab")},
      {"raw", raw, sizeof raw, ConfigKey::kRaw, true, kx::kRegBinary, {0, 1, 2}},
      {"null data", nullptr, 4, ConfigKey::kNumber, false, kx::kRegNone, {}},
      {"size 0", "abc", 0, ConfigKey::kText, false, kx::kRegNone, {}},
      {"unknown kind", raw, sizeof raw, 4, false, kx::kRegNone, {}},
  };

  ConfigKey key(ConfigKey::kCurrentUser, "Client", false, true);
  ASSERT_TRUE(key.IsOpen());
  kx::RegKey raw_key = RawUserKey(key.full_path());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this, a refused write would leave the value of the previous case in place and look
    // as if it had stored something.
    key.DeleteValue("V");
    EXPECT_EQ(key.SetValue(c.data, c.size, c.kind, "V"), c.expected_ok);
    const kx::RegValue stored = RawValue(raw_key, "V");
    EXPECT_EQ(stored.type, c.expected_type);
    if (c.expected_type != kx::kRegNone) {
      EXPECT_EQ(stored.data, c.expected_data);
    }
  }
  // The three-letter text reads back as four bytes with its NUL.
  ASSERT_TRUE(key.SetValue("abc", 1, ConfigKey::kText, "V"));
  std::vector<uint8_t> text;
  // The size of 1 given to the write did not shorten the text: three letters and the NUL come
  // back.
  EXPECT_EQ(key.GetValueAlloc(&text, ConfigKey::kText, "V"), 4);
  EXPECT_EQ(text, TextBytes("abc"));
}

TEST_F(ValueConversionTest, GetValueAllocSizesTheBufferItself) {
  ConfigKey key(ConfigKey::kCurrentUser, "Client", false, true);
  ASSERT_TRUE(key.SetValue("0x10", 5, ConfigKey::kText, "Hex"));
  std::vector<uint8_t> out;
  // A text read as a number answers the text's size; the buffer holds the number.
  EXPECT_EQ(key.GetValueAlloc(&out, ConfigKey::kNumber, "Hex"), 5);
  // The vector has the four bytes of the number although the answer was 5, so a caller must take
  // the length from the vector, not from the result.
  EXPECT_EQ(out, Le32(16));
  // Four letters and the NUL are five UTF-16 units, 10 bytes, twice the size of the same text in
  // UTF-8.
  EXPECT_EQ(key.GetValueAlloc(&out, ConfigKey::kWide, "Hex"), 10);
  EXPECT_EQ(out.size(), 10u);
  EXPECT_EQ(key.GetValueAlloc(&out, ConfigKey::kNumber, "Missing"), 0);
  // A failed read empties the vector, so the bytes of the read before cannot be mistaken for a
  // result.
  EXPECT_TRUE(out.empty());
}

}  // namespace
}  // namespace morvelta::testing
