// The golden vectors of the reference script: our bytes must equal its bytes, and what we read
// from its bytes must equal the fields it lists.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "engine/net/handshake/bandwidth_hello.h"
#include "engine/net/handshake/handshake_message.h"
#include "engine/net/handshake/ping_hello.h"
#include "engine/net/handshake/stream_hello.h"
#include "engine/net/handshake/track_table.h"
#include "engine/net/handshake/transport_hello.h"
#include "tests/engine/net/handshake/net_vector.h"

namespace morvelta {
namespace {

using test::FromHex;
using test::LoadNetVector;
using test::ToHex;

using Fields = std::map<std::string, std::string>;

// Text is stored as hex in the vectors, so it can hold any byte. A key that is absent makes at()
// throw, which fails the test instead of comparing with an empty string.
std::string Text(const Fields& fields, const std::string& key) {
  const std::vector<uint8_t> bytes = FromHex(fields.at(key));
  return std::string(bytes.begin(), bytes.end());
}

int Number(const Fields& fields, const std::string& key) { return std::stoi(fields.at(key)); }

// The vectors list tracks as "1,2,255", or "-" for none.
std::string TrackText(const TrackTable& table) {
  std::string out;
  // t is an int because a uint8_t could not go past 255 and the loop would not end.
  for (int t = 1; t <= 255; ++t) {
    if (!table.Has(static_cast<uint8_t>(t))) continue;
    if (!out.empty()) out += ',';
    out += std::to_string(t);
  }
  return out.empty() ? "-" : out;
}

// Reads "1,2,255" in three steps: start moves from 0 to 2 to 4, and at 4 no comma is left. The
// count for the last substr is then huge, which substr cuts to the end of the string. A list that
// FromList refuses gives an empty table, as "-" does.
TrackTable TableOf(const std::string& text) {
  std::vector<uint8_t> tracks;
  size_t start = 0;
  while (text != "-" && start < text.size()) {
    const size_t comma = text.find(',', start);
    tracks.push_back(static_cast<uint8_t>(std::stoi(text.substr(start, comma - start))));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return tracks.empty() ? TrackTable() : TrackTable::FromList(tracks).value_or(TrackTable());
}

void CheckStreamHello(const Fields& fields, const std::vector<uint8_t>& body) {
  StreamHello hello;
  // A marker: a refused parse has to leave the caller's struct as it was.
  hello.own_endpoint = "stale";
  const bool accepted = Number(fields, "accepted") == 1;
  ASSERT_EQ(ParseStreamHelloBody(body, hello), accepted);
  if (!accepted) {
    EXPECT_EQ(hello.own_endpoint, "stale");
    return;
  }
  EXPECT_EQ(hello.kind, Number(fields, "hello_kind"));
  EXPECT_EQ(hello.conference, Text(fields, "conference"));
  EXPECT_EQ(hello.own_user, Text(fields, "own"));
  EXPECT_EQ(hello.other_user, Text(fields, "other"));
  EXPECT_EQ(hello.own_endpoint, Text(fields, "endpoint"));
  EXPECT_EQ(TrackText(hello.tracks), fields.at("tracks"));

  // Built from the listed fields and not from the parsed hello, so a mistake in the parser cannot
  // carry over into the bytes compared below.
  StreamHello fresh;
  fresh.kind = static_cast<uint8_t>(Number(fields, "hello_kind"));
  fresh.conference = Text(fields, "conference");
  fresh.own_user = Text(fields, "own");
  fresh.other_user = Text(fields, "other");
  fresh.own_endpoint = Text(fields, "endpoint");
  fresh.tracks = TableOf(fields.at("tracks"));
  std::vector<uint8_t> built;
  ASSERT_TRUE(BuildStreamHelloBody(fresh, built));
  // The builder derives the count from the tracks. A vector with a different count cannot be
  // reproduced byte for byte, so there the rebuilt body is parsed again and just the tracks are
  // compared.
  if (Number(fields, "count") == fresh.tracks.PackedCount()) {
    EXPECT_EQ(built, body);
  } else {
    // A count that disagrees with its bitmap is read by the bitmap; ours always agree.
    StreamHello again;
    ASSERT_TRUE(ParseStreamHelloBody(built, again));
    EXPECT_EQ(again.tracks, hello.tracks);
  }
  std::vector<uint8_t> whole;
  ASSERT_TRUE(BuildStreamHello(fresh, whole));
  if (built == body) {
    EXPECT_EQ(ToHex(whole), fields.at("hex"));
  }
}

void CheckStreamReply(const Fields& fields, const std::vector<uint8_t>& body, uint8_t version) {
  StreamHelloReply reply;
  reply.tracks = TableOf("9");
  const bool accepted = Number(fields, "accepted") == 1;
  ASSERT_EQ(ParseStreamHelloReplyBody(body, version, reply), accepted);
  if (!accepted) {
    EXPECT_EQ(reply.tracks, TableOf("9"));
    return;
  }
  EXPECT_TRUE(reply.accepted);
  EXPECT_EQ(TrackText(reply.tracks), fields.at("tracks"));
  EXPECT_EQ(reply.tracks.PackedCount(), Number(fields, "count"));
  // accepted is left at its default, so the byte comparison also checks that a fresh reply packs
  // as accepted.
  StreamHelloReply fresh;
  fresh.tracks = TableOf(fields.at("tracks"));
  std::vector<uint8_t> built;
  ASSERT_TRUE(BuildStreamHelloReplyBody(fresh, built));
  EXPECT_EQ(built, body);
  std::vector<uint8_t> whole;
  ASSERT_TRUE(BuildStreamHelloReply(fresh, whole));
  EXPECT_EQ(ToHex(whole), fields.at("hex"));
}

// The body helpers, both ways, for the kinds that have one.
void CheckBody(const Fields& fields, const std::vector<uint8_t>& body, uint8_t version) {
  // The kind picks the parser and builder. One without a branch gets no body check beyond what the
  // caller has done.
  const std::string& kind = fields.at("kind");
  std::vector<uint8_t> built;
  if (kind == "stream_hello") {
    CheckStreamHello(fields, body);
  } else if (kind == "stream_reply") {
    CheckStreamReply(fields, body, version);
  } else if (kind == "ping_hello") {
    std::string name;
    ASSERT_TRUE(ParsePingHelloBody(body, name));
    EXPECT_EQ(name, Text(fields, "endpoint"));
    ASSERT_TRUE(BuildPingHelloBody(Text(fields, "endpoint"), built));
    EXPECT_EQ(built, body);
    std::vector<uint8_t> whole;
    ASSERT_TRUE(BuildPingHello(Text(fields, "endpoint"), whole));
    EXPECT_EQ(ToHex(whole), fields.at("hex"));
  } else if (kind == "transport_hello") {
    TransportHello hello;
    ASSERT_TRUE(ParseTransportHelloBody(body, hello));
    EXPECT_EQ(hello.direction, Number(fields, "direction"));
    EXPECT_EQ(hello.own_endpoint, Text(fields, "own"));
    EXPECT_EQ(hello.credential, Text(fields, "credential"));
    EXPECT_EQ(hello.target_endpoint, Text(fields, "target"));
    ASSERT_TRUE(BuildTransportHelloBody(hello, built));
    EXPECT_EQ(built, body);
  } else if (kind == "transport_reply") {
    TransportHelloReply reply;
    ASSERT_TRUE(ParseTransportHelloReplyBody(body, kTransportHandshakeVersion, reply));
    EXPECT_EQ(reply.role, Number(fields, "role"));
    EXPECT_EQ(reply.result, Number(fields, "result"));
    EXPECT_EQ(reply.keep_alive_interval_ms, Number(fields, "interval_ms"));
    EXPECT_EQ(reply.keep_alive_count, Number(fields, "count"));
    EXPECT_TRUE(reply.note.empty());
    TransportHelloReply fresh;
    fresh.role = static_cast<uint8_t>(Number(fields, "role"));
    fresh.result = static_cast<uint8_t>(Number(fields, "result"));
    fresh.keep_alive_interval_ms = static_cast<uint16_t>(Number(fields, "interval_ms"));
    fresh.keep_alive_count = static_cast<uint8_t>(Number(fields, "count"));
    ASSERT_TRUE(BuildTransportHelloReplyBody(fresh, built));
    EXPECT_EQ(built, body);
  } else if (kind == "bandwidth_hello") {
    BandwidthTestHello hello;
    ASSERT_TRUE(ParseBandwidthTestHelloBody(body, hello));
    EXPECT_EQ(hello.direction, Number(fields, "direction"));
    EXPECT_EQ(hello.duration_ms, static_cast<uint32_t>(Number(fields, "duration_ms")));
    EXPECT_EQ(hello.packet_bytes, static_cast<uint32_t>(Number(fields, "packet_bytes")));
    EXPECT_EQ(hello.interval_ms, static_cast<uint32_t>(Number(fields, "interval_ms")));
    EXPECT_EQ(hello.server, Text(fields, "server"));
    BandwidthTestHello fresh;
    fresh.direction = static_cast<uint8_t>(Number(fields, "direction"));
    fresh.duration_ms = static_cast<uint32_t>(Number(fields, "duration_ms"));
    fresh.packet_bytes = static_cast<uint32_t>(Number(fields, "packet_bytes"));
    fresh.interval_ms = static_cast<uint32_t>(Number(fields, "interval_ms"));
    fresh.server = Text(fields, "server");
    ASSERT_TRUE(BuildBandwidthTestHelloBody(fresh, built));
    EXPECT_EQ(built, body);
    std::vector<uint8_t> whole;
    ASSERT_TRUE(BuildBandwidthTestHello(fresh, whole));
    EXPECT_EQ(ToHex(whole), fields.at("hex"));
  } else if (kind == "bandwidth_reply") {
    // Starts at 0xEE so that a parser that wrote nothing would not pass by leaving a plausible 0.
    uint8_t result = 0xEE;
    ASSERT_TRUE(ParseBandwidthTestReplyBody(body, result));
    EXPECT_EQ(result, Number(fields, "result"));
    EXPECT_EQ(BuildBandwidthTestReplyBody(result), body);
  }
}

TEST(HandshakeVectors, EveryGoldenVectorMatchesBothWays) {
  const std::vector<std::string> names = test::NetVectorNames();
  // The agreed examples must be among them.
  for (const char* required :
       {"ping_hello_abcd7", "transport_hello", "transport_reply_dir0", "transport_reply_dir1",
        "transport_reply_retry", "bandwidth_hello", "bandwidth_reply", "max_body", "one_byte_body",
        "name_without_nul", "stream_hello", "stream_hello_all", "stream_hello_longest",
        "stream_hello_refused_no_bitmap", "stream_reply", "stream_reply_all"}) {
    // Without this, a vector that went missing would just shorten the loop below and the test
    // would still pass.
    EXPECT_NE(std::find(names.begin(), names.end(), required), names.end()) << required;
  }
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    const Fields fields = LoadNetVector(name);
    ASSERT_TRUE(fields.count("hex") && fields.count("kind") && fields.count("valid"));
    const std::vector<uint8_t> wire = FromHex(fields.at("hex"));
    ASSERT_GE(wire.size(), kHandshakeHeaderBytes);

    std::vector<uint8_t> read;
    size_t consumed = 0;
    // For an invalid vector, the refusal and an empty output are the whole check; its other fields
    // are not read.
    if (fields.at("valid") != "1") {
      EXPECT_FALSE(ParseHandshake(wire, read, consumed));
      EXPECT_TRUE(read.empty());
      continue;
    }
    ASSERT_TRUE(ParseHandshake(wire, read, consumed));
    EXPECT_EQ(consumed, wire.size());
    EXPECT_EQ(read, wire);
    HandshakeHeader header;
    ASSERT_TRUE(DecodeHandshakeHeader(wire, header));
    EXPECT_EQ(header.Name(), Text(fields, "name"));
    EXPECT_EQ(header.version, Number(fields, "version"));
    EXPECT_EQ(header.header_checksum, Number(fields, "header_cs"));
    EXPECT_EQ(header.body_checksum, Number(fields, "body_cs"));
    const std::vector<uint8_t> body = FromHex(fields.at("body"));
    EXPECT_EQ(header.body_bytes, body.size());
    const auto read_body = HandshakeBody(read);
    EXPECT_EQ(std::vector<uint8_t>(read_body.begin(), read_body.end()), body);

    std::vector<uint8_t> built;
    // The checksums are not passed in, so equal hex shows that the builder computed the listed
    // ones.
    ASSERT_TRUE(BuildHandshake(Text(fields, "name"), header.version, body, built));
    EXPECT_EQ(ToHex(built), fields.at("hex"));
    // An ASSERT that fails in CheckBody leaves just that function, so the loop goes on with the
    // next vector; one in this loop body ends the test.
    CheckBody(fields, body, header.version);
  }
}

// The hand-checked agreed bytes, independent of the script and its files.
TEST(HandshakeVectors, AgreedExamples) {
  std::vector<uint8_t> ping;
  ASSERT_TRUE(BuildPingHello("ABCD:7", ping));
  // After the 16 name bytes comes e1b43800, which is 0x0038b4e1 read little-endian. Its low five
  // bits give version 1 and its top 13 bits give 7, so 8 body bytes follow: the length 06, the six
  // characters of ABCD:7 and a zero byte.
  EXPECT_EQ(ToHex(ping), "5f4b585f50494e475f00000000000000e1b4380006414243443a3700");

  TransportHelloReply reply;
  reply.keep_alive_interval_ms = kKeepAliveIntervalMs;
  reply.keep_alive_count = kKeepAliveCount;
  std::vector<uint8_t> body;
  std::vector<uint8_t> sealed;
  ASSERT_TRUE(BuildTransportHelloReplyBody(reply, body));
  ASSERT_TRUE(BuildHandshake(kTransportHandshakeName, kTransportHandshakeVersion, body, sealed));
  // The packed word 240d2500 is 0x00250d24: version 4 and a length field of 4, so 5 body bytes.
  // They are role 00, result 00, the interval c409, which is 0x09c4 or 2500, and the count 04.
  EXPECT_EQ(ToHex(sealed), "5f4b585f5452414e53504f52545f0000240d25000000c40904");

  // Result 4 is not sampled by the body checksum: the packed word stays the same.
  reply.result = kTransportReplyTryAgain;
  std::vector<uint8_t> retry;
  ASSERT_TRUE(BuildTransportHelloReplyBody(reply, body));
  ASSERT_TRUE(BuildHandshake(kTransportHandshakeName, kTransportHandshakeVersion, body, retry));
  // The samples fall on offsets 0 and 3, the role and the high byte of the interval, while the
  // result is at offset 1. Body checksum and length are unchanged, and so is the header checksum,
  // which covers the name and the word.
  EXPECT_TRUE(std::equal(retry.begin() + 16, retry.begin() + 20, sealed.begin() + 16));

  StreamHello hello;
  hello.conference = "conf1";
  hello.own_user = "alice";
  hello.other_user = "bob";
  hello.own_endpoint = "ABCD:7";
  const uint8_t session_tracks[] = {1, 2, 255};
  hello.tracks = *TrackTable::FromList(session_tracks);
  std::vector<uint8_t> stream;
  ASSERT_TRUE(BuildStreamHello(hello, stream));
  // 61 body bytes: 1 for the kind, 7 + 7 + 5 + 8 for the four texts, each with a length byte and a
  // zero byte, 1 for the track count and 32 for the bitmap.
  ASSERT_EQ(stream.size(), 20u + 61u);
  EXPECT_EQ(ToHex(std::vector<uint8_t>(stream.begin(), stream.begin() + 20)),
            "5f4b585f53545245414d535f00000000c1c0e701");
  EXPECT_EQ(ToHex(std::vector<uint8_t>(stream.begin() + 20, stream.begin() + 49)),
            "0005636f6e66310005616c6963650003626f620006414243443a370003");

  StreamHelloReply reply_tracks;
  reply_tracks.tracks = hello.tracks;
  ASSERT_TRUE(BuildStreamHelloReply(reply_tracks, stream));
  // One byte for accepted, one for the count and the 32-byte bitmap. The builder replaces what
  // stream held, or the size would be larger.
  ASSERT_EQ(stream.size(), 20u + 34u);
  // The word is followed by 01 for accepted, 03 for the count and the first bitmap byte 06, which
  // has bits 1 and 2 set for tracks 1 and 2.
  EXPECT_EQ(ToHex(std::vector<uint8_t>(stream.begin() + 16, stream.begin() + 23)),
            "41b80a01010306");
  // Track 255 is bit 7 of byte 31, the last one: 31 * 8 + 7.
  EXPECT_EQ(stream.back(), 0x80);
  StreamHelloReply reply_all;
  reply_all.tracks = TrackTable::All();
  ASSERT_TRUE(BuildStreamHelloReply(reply_all, stream));
  // All tracks pack as the count ff with no bitmap, so the body is 2 bytes. The word 81f80e00 has
  // a length field of 1 to match, and the zeros before it are the padding of the 12-character
  // name.
  EXPECT_EQ(ToHex(std::vector<uint8_t>(stream.begin() + 12, stream.end())), "0000000081f80e0001ff");
}

}  // namespace
}  // namespace morvelta
