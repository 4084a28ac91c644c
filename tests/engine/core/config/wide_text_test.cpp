/*
 * Text is converted between UTF-16 and UTF-8 in both directions, and malformed input yields U+FFFD
 * in the output instead of an error.
 */
#include "engine/core/config/wide_text.h"

#include <gtest/gtest.h>

#include <string>

namespace morvelta {
namespace {

TEST(WideTextTest, Utf8FromWide) {
  struct Case {
    const char* name;
    const char16_t* wide;
    std::string utf8;
  };
  // U+FFFD is EF BF BD in UTF-8. A high surrogate without its partner is replaced alone: the "x"
  // after it is still converted.
  const Case cases[] = {
      {"null", nullptr, ""},
      {"empty", u"", ""},
      {"ASCII", u"Abc", "Abc"},
      {"two bytes", u"\u00e9", "\xC3\xA9"},
      {"three bytes", u"\u20ac", "\xE2\x82\xAC"},
      {"surrogate pair joined", u"\U0001F600", "\xF0\x9F\x98\x80"},
      {"lone high surrogate", u"\xD83Dx", "\xEF\xBF\xBDx"},
      {"high surrogate at the end", u"a\xD83D", "a\xEF\xBF\xBD"},
      {"lone low surrogate", u"\xDE00", "\xEF\xBF\xBD"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Utf8FromWide(c.wide), c.utf8);
  }
}

TEST(WideTextTest, WideFromUtf8) {
  struct Case {
    const char* name;
    std::string utf8;
    std::u16string wide;
  };
  // One malformed sequence gives one U+FFFD, not one per byte: the two bytes of the overlong form
  // and the three of the encoded surrogate both shrink to a single unit.
  const Case cases[] = {
      {"ASCII", "Abc", u"Abc"},
      {"four bytes split into a pair", "\xC3\xA9\xF0\x9F\x98\x80", u"\u00e9\U0001F600"},
      {"stray continuation byte", "a\x80z", u"a\uFFFDz"},
      {"truncated sequence", "a\xE2\x82", u"a\uFFFD"},
      {"overlong form", "\xC0\xAF", u"\uFFFD"},
      {"encoded surrogate", "\xED\xA0\x80", u"\uFFFD"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(WideFromUtf8(c.utf8), c.wide);
  }
}

}  // namespace
}  // namespace morvelta
