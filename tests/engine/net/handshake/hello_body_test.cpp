// What the hello readers refuse. The accepted forms are covered byte for byte by the golden
// vectors; here are the malformed and boundary bodies a hostile peer could send.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/net/handshake/bandwidth_hello.h"
#include "engine/net/handshake/handshake_constants.h"
#include "engine/net/handshake/ping_hello.h"
#include "engine/net/handshake/stream_hello.h"
#include "engine/net/handshake/transport_hello.h"

namespace morvelta {
namespace {

// Each int is cut to its low eight bits, so numbers, character literals and named constants can
// stand side by side in one list.
std::vector<uint8_t> Bytes(std::initializer_list<int> values) {
  std::vector<uint8_t> out;
  for (int v : values) out.push_back(static_cast<uint8_t>(v));
  return out;
}

// The body is a length byte, that many characters and a closing NUL, with nothing after it. The
// length must lead exactly to the last byte: {2, 'A', 'B', 0} has its NUL at index 3 and ends
// there, while {1, 'A', 0, 0} has a byte left over.
TEST(HelloBody, PingBodyMustBeExactlyOneCountedText) {
  struct Case {
    const char* what;
    std::vector<uint8_t> body;
    bool accepted;
  };
  const Case cases[] = {
      {"name", Bytes({2, 'A', 'B', 0}), true},
      {"empty name", Bytes({0, 0}), true},
      {"empty body", {}, false},
      {"missing NUL", Bytes({2, 'A', 'B', 'C'}), false},
      {"length past the end", Bytes({200, 'A', 0}), false},
      {"NUL among the characters", Bytes({3, 'A', 0, 'B', 0}), false},
      {"byte after the NUL", Bytes({1, 'A', 0, 0}), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A refused body must leave the caller's text as it was, which the check after the parse
    // relies on.
    std::string name = "stale";
    EXPECT_EQ(ParsePingHelloBody(c.body, name), c.accepted);
    if (!c.accepted) {
      EXPECT_EQ(name, "stale");
    }
  }
  std::vector<uint8_t> out;
  // 255 is the longest text a one-byte length can state: 1 length byte + 255 characters + 1 NUL =
  // 257 bytes.
  EXPECT_TRUE(BuildPingHelloBody(std::string(255, 'x'), out));
  EXPECT_EQ(out.size(), 257u);
  // The vector still holds the 257 bytes built above, so finding it empty shows that a refusing
  // builder clears its output.
  EXPECT_FALSE(BuildPingHelloBody(std::string(256, 'x'), out));
  EXPECT_TRUE(out.empty());
}

TEST(HelloBody, TransportHelloRefusesMalformedBodies) {
  // In order: direction 1, own name "A", an empty credential (length 0 and its NUL), target "B",
  // and one final byte. Each text is a length, its characters and a NUL, even when empty.
  const std::vector<uint8_t> good = Bytes({1, 1, 'A', 0, 0, 0, 1, 'B', 0, 0});
  auto without_last = [&] { return std::vector<uint8_t>(good.begin(), good.end() - 1); };
  auto with_extra = [&] {
    std::vector<uint8_t> out = good;
    out.push_back(0);
    return out;
  };
  struct Case {
    const char* what;
    std::vector<uint8_t> body;
    bool accepted;
  };
  const Case cases[] = {
      {"good", good, true},
      {"direction 2", Bytes({2, 1, 'A', 0, 0, 0, 1, 'B', 0, 0}), false},
      {"empty own name", Bytes({0, 0, 0, 0, 0, 1, 'B', 0, 0}), false},
      {"final byte missing", without_last(), false},
      {"a byte too many", with_extra(), false},
      {"credential running past the end", Bytes({0, 1, 'A', 0, 250, 'x', 0}), false},
      {"target without its NUL", Bytes({0, 1, 'A', 0, 0, 0, 1, 'B', 'C', 0}), false},
      {"empty body", {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TransportHello hello;
    // Several refused rows carry a good own name and fail only further on, so "stale" surviving
    // shows that nothing is written before the whole body has been checked out.
    hello.own_endpoint = "stale";
    EXPECT_EQ(ParseTransportHelloBody(c.body, hello), c.accepted);
    if (!c.accepted) {
      EXPECT_EQ(hello.own_endpoint, "stale");
    }
  }

  TransportHello bad;
  std::vector<uint8_t> out;
  bad.own_endpoint = "A";
  bad.direction = 2;
  EXPECT_FALSE(BuildTransportHelloBody(bad, out));
  // Each step puts the previous field right before spoiling the next, so every refusal has a
  // single cause. Here the direction is valid again and only the 256-character credential, one
  // more than its length byte can state, is wrong.
  bad.direction = 0;
  bad.credential = std::string(256, 'c');
  EXPECT_FALSE(BuildTransportHelloBody(bad, out));
  EXPECT_TRUE(out.empty());
  bad.credential.clear();
  bad.own_endpoint.clear();
  EXPECT_FALSE(BuildTransportHelloBody(bad, out));
}

// Byte 0 is the role, byte 1 the result and byte 4 the keep-alive count. A body of exactly 5 bytes
// is complete; a longer one needs a note with a non-zero length at byte 5 and a NUL inside the
// body. For "hi" the NUL belongs at 6 + 2 = 8, so an 8-byte body is refused and a 9-byte one
// accepted. In the rows for versions 1 and 3, byte 1 is a flag instead: set gives result 0, clear
// gives result 1.
TEST(HelloBody, TransportReplyLengthsAndOldVersionFlag) {
  struct Case {
    const char* what;
    std::vector<uint8_t> body;
    uint8_t version;
    bool accepted;
    uint8_t result;
    std::string note;
  };
  const Case cases[] = {
      {"5 bytes", Bytes({1, 0, 0xC4, 0x09, 4}), 4, true, 0, ""},
      {"try again", Bytes({1, 4, 0xC4, 0x09, 4}), 4, true, 4, ""},
      {"4 bytes", Bytes({1, 0, 0xC4, 0x09}), 4, false, 0, ""},
      {"6 bytes", Bytes({1, 0, 0xC4, 0x09, 4, 1}), 4, false, 0, ""},
      {"long form", Bytes({1, 0, 0xC4, 0x09, 4, 2, 'h', 'i', 0, 7}), 4, true, 0, "hi"},
      {"long form without the last byte", Bytes({1, 0, 0xC4, 0x09, 4, 2, 'h', 'i', 0}), 4, true, 0,
       "hi"},
      {"long form with length 0", Bytes({1, 0, 0xC4, 0x09, 4, 0, 0}), 4, false, 0, ""},
      {"NUL position outside", Bytes({1, 0, 0xC4, 0x09, 4, 2, 'h', 'i'}), 4, false, 0, ""},
      {"version 3 flag set", Bytes({1, 9, 0xC4, 0x09, 4}), 3, true, 0, ""},
      {"version 3 flag clear", Bytes({1, 0, 0xC4, 0x09, 4}), 3, true, 1, ""},
      {"version 1 flag set", Bytes({1, 1, 0, 0, 0}), 1, true, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TransportHelloReply reply;
    // No row expects 77, so finding it again means the reader did not touch the result.
    reply.result = 77;
    EXPECT_EQ(ParseTransportHelloReplyBody(c.body, c.version, reply), c.accepted);
    if (!c.accepted) {
      EXPECT_EQ(reply.result, 77);
      // The checks below are for accepted bodies only; the 4-byte row does not even have the
      // body[4] they index.
      continue;
    }
    EXPECT_EQ(reply.result, c.result);
    EXPECT_EQ(reply.note, c.note);
    EXPECT_EQ(reply.role, c.body[0]);
    EXPECT_EQ(reply.keep_alive_count, c.body[4]);
  }

  TransportHelloReply with_note;
  with_note.note = "hi";
  std::vector<uint8_t> out;
  // The round trip stops here if building fails, since there would be no body worth parsing.
  ASSERT_TRUE(BuildTransportHelloReplyBody(with_note, out));
  TransportHelloReply back;
  ASSERT_TRUE(ParseTransportHelloReplyBody(out, kTransportHandshakeVersion, back));
  EXPECT_EQ(back.note, "hi");
}

// A stream hello body of kind 0, conference "c", users "a" and "b", endpoint "E"; with a bitmap
// of tracks 1, 2, 255 unless `all`.
std::vector<uint8_t> StreamBody(bool all) {
  // The tests below change bytes by position: kind at 0, conference length at 1, first user at 4,
  // second user at 7, endpoint length at 10, count at 13 and the bitmap from 14 to 45.
  std::vector<uint8_t> body = Bytes({0, 1, 'c', 0, 1, 'a', 0, 1, 'b', 0, 1, 'E', 0});
  if (all) {
    // Count 255 stands for all tracks and is the last byte, so this form is 14 bytes long.
    body.push_back(255);
    return body;
  }
  body.push_back(3);
  std::vector<uint8_t> bitmap(32, 0);
  // Track t is bit t % 8 of byte t / 8: 0x06 holds tracks 1 and 2, and 0x80 in byte 31 holds 31 *
  // 8 + 7 = 255.
  bitmap[0] = 0x06;
  bitmap[31] = 0x80;
  body.insert(body.end(), bitmap.begin(), bitmap.end());
  return body;
}

TEST(HelloBody, StreamHelloRefusesMalformedBodies) {
  const std::vector<uint8_t> with_bitmap = StreamBody(false);
  const std::vector<uint8_t> all = StreamBody(true);
  // These helpers take the body by value, so the two shared bodies stay intact for the other rows.
  auto changed = [](std::vector<uint8_t> body, size_t at, uint8_t value) {
    body[at] = value;
    return body;
  };
  auto shorter = [](std::vector<uint8_t> body) {
    body.pop_back();
    return body;
  };
  auto longer = [](std::vector<uint8_t> body) {
    body.push_back(0);
    return body;
  };
  // The first 14 bytes end with the count at index 13, which promises a bitmap that does not
  // follow.
  std::vector<uint8_t> count_without_bitmap(with_bitmap.begin(), with_bitmap.begin() + 14);
  std::vector<uint8_t> empty_endpoint = Bytes({0, 1, 'c', 0, 1, 'a', 0, 1, 'b', 0, 0, 0, 255});
  struct Case {
    const char* what;
    std::vector<uint8_t> body;
    bool accepted;
  };
  // The size must fit the count exactly: 255 allows no byte after it, and the other counts here
  // need all 32 bitmap bytes. An endpoint length of 3 at index 10 would put the NUL at 14, just
  // past the 14-byte body.
  const Case cases[] = {
      {"with bitmap", with_bitmap, true},
      {"all tracks", all, true},
      {"kind 1", changed(with_bitmap, 0, 1), true},
      {"kind 2", changed(with_bitmap, 0, 2), false},
      {"conference length past the body", changed(with_bitmap, 1, 200), false},
      {"endpoint length past the body", changed(all, 10, 3), false},
      {"text without its NUL", changed(all, 3, 'x'), false},
      {"empty own endpoint", empty_endpoint, false},
      {"bitmap one byte short", shorter(with_bitmap), false},
      {"one byte after the bitmap", longer(with_bitmap), false},
      {"count 255 and one byte more", longer(all), false},
      {"count missing", shorter(all), false},
      {"count 3 without bitmap", count_without_bitmap, false},
      {"count 255 with a bitmap", changed(with_bitmap, 13, 255), false},
      {"empty body", {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StreamHello hello;
    hello.own_user = "stale";
    EXPECT_EQ(ParseStreamHelloBody(c.body, hello), c.accepted);
    if (!c.accepted) {
      EXPECT_EQ(hello.own_user, "stale");
    }
  }
}

// Apart from 255, which selects the form without a bitmap, the count byte does not decide the
// tracks.
TEST(HelloBody, StreamHelloBitmapIsWhatCounts) {
  std::vector<uint8_t> body = StreamBody(false);
  body[13] = 200;       // a count that disagrees with the bitmap
  body[14] |= 0x01;     // bit 0: track 0 does not exist
  // Bitmap byte 1 with bit 5 set is track 8 + 5 = 13.
  body[14 + 1] = 0x20;  // track 13
  StreamHello hello;
  ASSERT_TRUE(ParseStreamHelloBody(body, hello));
  EXPECT_FALSE(hello.tracks.Has(0));
  EXPECT_TRUE(hello.tracks.Has(13));
  // Tracks 1, 2, 13 and 255 remain; bit 0 is dropped and the stated 200 has no effect.
  EXPECT_EQ(hello.tracks.Count(), 4);
  EXPECT_EQ(hello.own_user, "a");
  EXPECT_EQ(hello.other_user, "b");
}

TEST(HelloBody, StreamHelloBuilderRefusesWhatNoReaderTakes) {
  StreamHello hello;
  hello.own_endpoint = "E";
  std::vector<uint8_t> out;
  EXPECT_TRUE(BuildStreamHelloBody(hello, out));
  // The leading 1 is the single character of "E". The other texts add no characters, and the
  // untouched track table is sent with its full bitmap.
  EXPECT_EQ(out.size(), 1u + kStreamHelloFixedBytes + kTrackBitmapBytes);
  struct Case {
    const char* what;
    void (*spoil)(StreamHello&);
  };
  // The NUL row gives std::string an explicit length of 3, as the text would otherwise end at "a".
  const Case cases[] = {
      {"kind 2", [](StreamHello& h) { h.kind = 2; }},
      {"empty endpoint", [](StreamHello& h) { h.own_endpoint.clear(); }},
      {"endpoint of 256", [](StreamHello& h) { h.own_endpoint.assign(256, 'e'); }},
      {"conference of 256", [](StreamHello& h) { h.conference.assign(256, 'c'); }},
      {"NUL in a user", [](StreamHello& h) { h.other_user = std::string("a\0b", 3); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh copy for each row keeps one row's fault out of the next.
    StreamHello spoiled = hello;
    c.spoil(spoiled);
    // The output starts non-empty so that the check for an empty one proves it was cleared.
    out.assign(3, 1);
    EXPECT_FALSE(BuildStreamHelloBody(spoiled, out));
    EXPECT_TRUE(out.empty());
  }
}

// Bit 0 of the first byte means accepted, so 3 passes and 2 does not. The second byte is 255 for
// all tracks, or else 32 bitmap bytes must follow. Unlike the hello bodies, surplus bytes at the
// end are tolerated.
TEST(HelloBody, StreamReplyNeedsAcceptanceAndItsBitmap) {
  std::vector<uint8_t> long_form = Bytes({1, 3});
  // 2 leading bytes + 32 bitmap bytes = 34. Only tracks 1 and 2 are set although the count says 3,
  // and the rows expect 2.
  long_form.resize(34, 0);
  long_form[2] = 0x06;
  std::vector<uint8_t> longer = long_form;
  longer.push_back(0xEE);
  struct Case {
    const char* what;
    std::vector<uint8_t> body;
    uint8_t version;
    bool accepted;
    int tracks;
  };
  const Case cases[] = {
      {"all tracks", Bytes({1, 255}), 1, true, 255},
      {"all tracks, later bytes", Bytes({1, 255, 9}), 1, true, 255},
      {"any odd first byte", Bytes({3, 255}), 1, true, 255},
      {"bitmap", long_form, 1, true, 2},
      {"bitmap and a byte more", longer, 1, true, 2},
      {"refused", Bytes({0, 255}), 1, false, 0},
      {"bit 0 clear", Bytes({2, 255}), 1, false, 0},
      {"version 0", Bytes({1, 255}), 0, false, 0},
      {"bitmap one byte short", std::vector<uint8_t>(long_form.begin(), long_form.end() - 1), 1,
       false, 0},
      {"count without bitmap", Bytes({1, 3}), 1, false, 0},
      {"one byte", Bytes({1}), 1, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StreamHelloReply reply;
    EXPECT_EQ(ParseStreamHelloReplyBody(c.body, c.version, reply), c.accepted);
    if (c.accepted) {
      EXPECT_EQ(reply.tracks.Count(), c.tracks);
    } else {
      EXPECT_TRUE(reply.tracks.IsEmpty());
    }
  }
}

// A direction byte and three 4-byte numbers, low byte first, make 13 fixed bytes: 0x40, 0x1F is
// 0x1F40 = 8000. The name's length is at index 13, its characters at 14 and 15, and its NUL at 16.
TEST(HelloBody, BandwidthHelloRefusesMalformedBodies) {
  // Upward, 8000 ms, 1280 bytes, 1 ms, to "AB".
  const std::vector<uint8_t> good =
      Bytes({1, 0x40, 0x1F, 0, 0, 0, 5, 0, 0, 1, 0, 0, 0, 2, 'A', 'B', 0});
  auto changed = [&](size_t at, int value) {
    std::vector<uint8_t> out = good;
    out[at] = static_cast<uint8_t>(value);
    return out;
  };
  auto cut = [&](size_t size) { return std::vector<uint8_t>(good.begin(), good.begin() + size); };
  std::vector<uint8_t> extra = good;
  extra.push_back(0);
  struct Case {
    const char* what;
    std::vector<uint8_t> body;
    bool accepted;
  };
  // Cutting at 13 leaves the fixed part whole but no length byte. A name length of 3 would put the
  // NUL at 17, one past the 17-byte body.
  const Case cases[] = {
      {"good", good, true},
      {"downward", changed(0, 0), true},
      {"empty name", Bytes({0, 1, 0, 0, 0, 32, 0, 0, 0, 0, 0, 0, 0, 0, 0}), true},
      {"direction 2", changed(0, 2), false},
      {"fixed part cut", cut(12), false},
      {"no name", cut(13), false},
      {"name length past the end", changed(13, 3), false},
      {"name without its NUL", changed(16, 'C'), false},
      {"NUL inside the name", changed(14, 0), false},
      {"a byte after the name", extra, false},
      {"empty body", {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BandwidthTestHello hello;
    hello.server = "stale";
    EXPECT_EQ(ParseBandwidthTestHelloBody(c.body, hello), c.accepted);
    if (!c.accepted) {
      EXPECT_EQ(hello.server, "stale");
    }
  }

  BandwidthTestHello hello;
  ASSERT_TRUE(ParseBandwidthTestHelloBody(good, hello));
  EXPECT_EQ(hello.duration_ms, 8000u);
  EXPECT_EQ(hello.packet_bytes, 1280u);
  EXPECT_EQ(hello.interval_ms, 1u);
  EXPECT_EQ(hello.server, "AB");
  std::vector<uint8_t> out;
  hello.server = std::string(255, 's');
  ASSERT_TRUE(BuildBandwidthTestHelloBody(hello, out));
  // Besides the name there are 13 fixed bytes, the length byte and the NUL.
  EXPECT_EQ(out.size(), 255u + 15u);
  // One more character makes 256, and the output still holds the previous body, so it has to be
  // cleared on refusal.
  hello.server.push_back('s');
  EXPECT_FALSE(BuildBandwidthTestHelloBody(hello, out));
  EXPECT_TRUE(out.empty());
  hello.server = "AB";
  hello.direction = 2;
  EXPECT_FALSE(BuildBandwidthTestHelloBody(hello, out));
}

// An empty body is refused and leaves the result alone; bytes after the first are ignored.
TEST(HelloBody, BandwidthReplyIsItsFirstByte) {
  uint8_t result = 77;
  EXPECT_FALSE(ParseBandwidthTestReplyBody({}, result));
  EXPECT_EQ(result, 77);
  ASSERT_TRUE(ParseBandwidthTestReplyBody(Bytes({kBandwidthReplyBusy, 9, 9}), result));
  EXPECT_EQ(result, kBandwidthReplyBusy);
}

}  // namespace
}  // namespace morvelta
