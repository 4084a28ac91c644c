// What the hello readers refuse. The accepted forms are covered byte for byte by the golden
// vectors; here are the malformed and boundary bodies a hostile peer could send.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/net/handshake/bandwidth_hello.h"
#include "engine/net/handshake/handshake_constants.h"
#include "engine/net/handshake/ping_hello.h"
#include "engine/net/handshake/transport_hello.h"

namespace morvelta {
namespace {

std::vector<uint8_t> Bytes(std::initializer_list<int> values) {
  std::vector<uint8_t> out;
  for (int v : values) out.push_back(static_cast<uint8_t>(v));
  return out;
}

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
    std::string name = "stale";
    EXPECT_EQ(ParsePingHelloBody(c.body, name), c.accepted);
    if (!c.accepted) {
      EXPECT_EQ(name, "stale");
    }
  }
  std::vector<uint8_t> out;
  EXPECT_TRUE(BuildPingHelloBody(std::string(255, 'x'), out));
  EXPECT_EQ(out.size(), 257u);
  EXPECT_FALSE(BuildPingHelloBody(std::string(256, 'x'), out));
  EXPECT_TRUE(out.empty());
}

TEST(HelloBody, TransportHelloRefusesMalformedBodies) {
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
  bad.direction = 0;
  bad.credential = std::string(256, 'c');
  EXPECT_FALSE(BuildTransportHelloBody(bad, out));
  EXPECT_TRUE(out.empty());
  bad.credential.clear();
  bad.own_endpoint.clear();
  EXPECT_FALSE(BuildTransportHelloBody(bad, out));
}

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
    reply.result = 77;
    EXPECT_EQ(ParseTransportHelloReplyBody(c.body, c.version, reply), c.accepted);
    if (!c.accepted) {
      EXPECT_EQ(reply.result, 77);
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
  ASSERT_TRUE(BuildTransportHelloReplyBody(with_note, out));
  TransportHelloReply back;
  ASSERT_TRUE(ParseTransportHelloReplyBody(out, kTransportHandshakeVersion, back));
  EXPECT_EQ(back.note, "hi");
}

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
  EXPECT_EQ(out.size(), 255u + 15u);
  hello.server.push_back('s');
  EXPECT_FALSE(BuildBandwidthTestHelloBody(hello, out));
  EXPECT_TRUE(out.empty());
  hello.server = "AB";
  hello.direction = 2;
  EXPECT_FALSE(BuildBandwidthTestHelloBody(hello, out));
}

TEST(HelloBody, BandwidthReplyIsItsFirstByte) {
  uint8_t result = 77;
  EXPECT_FALSE(ParseBandwidthTestReplyBody({}, result));
  EXPECT_EQ(result, 77);
  ASSERT_TRUE(ParseBandwidthTestReplyBody(Bytes({kBandwidthReplyBusy, 9, 9}), result));
  EXPECT_EQ(result, kBandwidthReplyBusy);
}

}  // namespace
}  // namespace morvelta
