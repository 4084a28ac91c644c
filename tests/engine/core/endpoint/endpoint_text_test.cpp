/*
 * Checks the text form used in blobs: one length byte, that many characters, then a NUL that the
 * length does not count. Reading and writing are tested apart and then as a round trip, with the
 * reader's position and the bytes around the output showing what a call consumed or touched.
 */
#include "engine/core/endpoint/endpoint_text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace morvelta {
namespace {

using Bytes = std::vector<uint8_t>;

TEST(EndpointText, ReadTable) {
  struct Case {
    const char* name;
    Bytes bytes;
    bool ok;
    std::string text;  // what the read gives; "unchanged" when it fails
    size_t position;
  };
  // A good read consumes the length plus two bytes, so 3 ends at position 5 even when an inner NUL
  // cuts the text to "a". A failed read moves nothing and leaves the string alone.
  const Case cases[] = {
      {"plain", {3, 'a', 'b', 'c', 0, 9}, true, "abc", 5},
      {"empty", {0, 0}, true, "", 2},
      {"ends at its first NUL", {3, 'a', 0, 'b', 0}, true, "a", 5},
      {"last byte not 0", {2, 'a', 'b', 'c'}, false, "unchanged", 0},
      {"no room for the NUL", {2, 'a', 'b'}, false, "unchanged", 0},
      {"length past the end", {200, 'a', 0}, false, "unchanged", 0},
      {"nothing", {}, false, "unchanged", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ByteReader reader(c.bytes);
    std::string text = "unchanged";
    EXPECT_EQ(endpoint::ReadBlobText(reader, text), c.ok);
    EXPECT_EQ(text, c.text);
    EXPECT_EQ(reader.Position(), c.position);
  }
}

TEST(EndpointText, WriteRefusesOver255CharactersAndRoundTrips) {
  // The leading 0x55 shows that a refused write adds nothing, not even a length byte; 256 does not
  // fit in one.
  Bytes out = {0x55};
  ByteWriter grow(out);
  EXPECT_FALSE(endpoint::WriteBlobText(grow, std::string(256, 'h')));
  EXPECT_EQ(out, Bytes{0x55});

  const std::string longest(255, 'h');
  ASSERT_TRUE(endpoint::WriteBlobText(grow, longest));
  ASSERT_EQ(out.size(), 1u + 1 + 255 + 1);
  EXPECT_EQ(out[1], 255);
  EXPECT_EQ(out.back(), 0);
  ByteReader reader(out);
  ASSERT_TRUE(reader.Skip(1));
  std::string back;
  ASSERT_TRUE(endpoint::ReadBlobText(reader, back));
  EXPECT_EQ(back, longest);
  EXPECT_TRUE(reader.AtEnd());
}

// Into a fixed buffer without room for the NUL: refused, and the byte after the buffer is kept.
TEST(EndpointText, WriteIntoAFixedBufferStopsAtItsEnd) {
  uint8_t buffer[5] = {0x55, 0x55, 0x55, 0x55, 0x55};
  // "abc" needs 1 + 3 + 1 = 5 bytes and the writer is given 4.
  ByteWriter fixed(std::span<uint8_t>(buffer, 4));
  EXPECT_FALSE(endpoint::WriteBlobText(fixed, "abc"));
  EXPECT_FALSE(fixed.Ok());
  EXPECT_EQ(buffer[4], 0x55);
}

}  // namespace
}  // namespace morvelta
