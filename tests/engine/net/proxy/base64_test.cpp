/*
 * Checks the encoder in both its forms, one returning a string and one filling a caller's array,
 * and holds the length formula to the same table of texts.
 */
#include "engine/net/proxy/base64.h"

#include <gtest/gtest.h>

#include <string>

namespace morvelta {
namespace {

TEST(Base64, EncodesWithPaddingToFourCharacters) {
  struct Case {
    std::string data;
    const char* text;
  };
  const Case cases[] = {
      {"", ""},
      {"a:b", "YTpi"},
      {"a:bc", "YTpiYw=="},
      {"a:bcd", "YTpiY2Q="},
      {std::string("\xff\xfe\x00", 3), "//4A"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Base64Encode(c.data), c.text);
    EXPECT_EQ(Base64EncodedChars(c.data.size()), std::string(c.text).size());
  }
}

TEST(Base64, WritesExactlyTheEncodedCharacters) {
  char out[16];
  // The filler makes a ninth byte written by the call, such as a terminating NUL, show up at
  // out[8].
  std::fill(std::begin(out), std::end(out), '\x55');
  EXPECT_EQ(Base64Encode("a:bc", 4, out), 8u);
  EXPECT_EQ(std::string(out, 8), "YTpiYw==");
  EXPECT_EQ(out[8], '\x55');
}

}  // namespace
}  // namespace morvelta
