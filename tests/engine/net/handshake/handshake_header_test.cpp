// The header's edge cases: the length field, which body bytes the checksum samples, what the
// header checksum covers, what a builder refuses and what a reader refuses before it allocates.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/net/handshake/handshake_message.h"

namespace morvelta {
namespace {

// Offsets 0, 1 and 2 give 11, 48 and 85. 37 is odd, so the values do not repeat within 256 bytes,
// and a length of 0 gives the empty body that one build case needs.
std::vector<uint8_t> Pattern(size_t bytes) {
  std::vector<uint8_t> out(bytes);
  for (size_t i = 0; i < bytes; ++i) out[i] = static_cast<uint8_t>(i * 37 + 11);
  return out;
}

std::vector<uint8_t> Sealed(const std::string& name, uint8_t version, size_t body_bytes) {
  std::vector<uint8_t> out;
  EXPECT_TRUE(BuildHandshake(name, version, Pattern(body_bytes), out));
  return out;
}

TEST(HandshakeHeader, LengthFieldCountsFromOne) {
  struct Case {
    uint32_t field;
    size_t body_bytes;
  };
  // The field holds the body length minus one in the top 13 bits, so 0 means 1 byte and 8191 means
  // 8192. It is checked both ways: unpacked from a bare word, then packed by the builder.
  for (const Case& c : {Case{0, 1}, Case{1, 2}, Case{8191, 8192}}) {
    SCOPED_TRACE(c.field);
    // No name and no checksums are filled in: unpacking reads the fields without verifying them.
    std::vector<uint8_t> head(kHandshakeHeaderBytes, 0);
    const uint32_t word = c.field << 19;
    std::memcpy(head.data() + 16, &word, 4);  // the test host is little-endian
    HandshakeHeader header;
    ASSERT_TRUE(UnpackHandshakeHeader(head, header));
    EXPECT_EQ(header.body_bytes, c.body_bytes);

    const std::vector<uint8_t> built = Sealed("X", 1, c.body_bytes);
    ASSERT_EQ(built.size(), kHandshakeHeaderBytes + c.body_bytes);
    uint32_t built_word = 0;
    std::memcpy(&built_word, built.data() + 16, 4);
    EXPECT_EQ(built_word >> 19, c.field);
  }
}

TEST(HandshakeHeader, BodyChecksumSamplesEveryThirdByteFromTheFirst) {
  struct Case {
    size_t body_bytes;
    size_t changed;
    bool sampled;
  };
  // Offsets divisible by three are sampled: 8190 is 3 * 2730 and 4095 is 3 * 1365, while 8191 and
  // the last byte of a 5-byte body are skipped. A change in a skipped byte goes unnoticed, and the
  // test holds the checksum to that.
  const Case cases[] = {
      {1, 0, true},  {4, 0, true},       {4, 1, false},       {4, 2, false},      {4, 3, true},
      {5, 4, false}, {8192, 8190, true}, {8192, 8191, false}, {8192, 4095, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.body_bytes) + " bytes, byte " + std::to_string(c.changed));
    std::vector<uint8_t> buffer = Sealed("_KX_STREAMS_", 1, c.body_bytes);
    ASSERT_TRUE(VerifyHandshake(buffer));
    buffer[kHandshakeHeaderBytes + c.changed] ^= 0x01;
    EXPECT_EQ(VerifyHandshakeBody(buffer), !c.sampled);
    // The header check does not look at the body.
    EXPECT_TRUE(VerifyHandshakeHeader(buffer));
  }
}

TEST(HandshakeHeader, EveryNameByteAndWordBitCountsInTheHeaderChecksum) {
  const std::vector<uint8_t> sealed = Sealed("_KX_PING_", 1, 8);
  for (size_t i = 0; i < kHandshakeNameBytes; ++i) {
    SCOPED_TRACE(i);
    std::vector<uint8_t> changed = sealed;
    changed[i] = static_cast<uint8_t>(changed[i] + 1);
    EXPECT_FALSE(VerifyHandshakeHeader(changed));
  }
  // Version, body checksum and the low length bits; bits 5-12 are the checksum itself.
  for (int bit : {0, 4, 13, 18, 19, 26}) {
    SCOPED_TRACE(bit);
    std::vector<uint8_t> changed = sealed;
    // The bits tried are the first and last of each field: bit 13, for example, is bit 5 of byte
    // 17.
    changed[16 + bit / 8] ^= static_cast<uint8_t>(1u << (bit % 8));
    EXPECT_FALSE(VerifyHandshakeHeader(changed));
  }
  // The length enters modulo 256, so its high bits pass the header check; the body read then
  // has the wrong length and its checksum is what refuses it.
  std::vector<uint8_t> longer = sealed;
  // Bit 27 is bit 8 of the length field and adds 256: the field goes from 7 to 263, so the header
  // now announces 264 body bytes instead of 8.
  longer[16 + 27 / 8] ^= static_cast<uint8_t>(1u << (27 % 8));
  EXPECT_TRUE(VerifyHandshakeHeader(longer));
}

TEST(HandshakeHeader, BuildRefusesWhatAPeerCouldNotRead) {
  struct Case {
    const char* what;
    std::string name;
    uint8_t version;
    size_t body_bytes;
    bool built;
  };
  // The limits follow from the layout: 15 characters leave room for a NUL in the 16-byte name, and
  // 31 is the largest version that fits in five bits.
  const Case cases[] = {
      {"15-character name", "ABCDEFGHIJKLMNO", 1, 1, true},
      {"16-character name", "ABCDEFGHIJKLMNOP", 1, 1, false},
      {"empty name", "", 1, 1, false},
      {"control character", "A\nB", 1, 1, false},
      {"NUL inside", std::string("A\0B", 3), 1, 1, false},
      {"version 31", "A", 31, 1, true},
      {"version 32", "A", 32, 1, false},
      {"empty body", "A", 1, 0, false},
      {"8192-byte body", "A", 1, 8192, true},
      {"8193-byte body", "A", 1, 8193, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> out{0x55};
    EXPECT_EQ(BuildHandshake(c.name, c.version, Pattern(c.body_bytes), out), c.built);
    if (c.built) {
      EXPECT_TRUE(VerifyHandshake(out));
    } else {
      EXPECT_TRUE(out.empty());
    }
  }
}

TEST(HandshakeHeader, SealComputesBodyChecksumBeforeTheHeaderChecksum) {
  std::vector<uint8_t> buffer = Sealed("_KX_TRANSPORT_", 4, 10);
  // Stale checksums after a body change; sealing again must leave both right.
  buffer[kHandshakeHeaderBytes] ^= 0xFF;
  ASSERT_FALSE(VerifyHandshakeBody(buffer));
  ASSERT_TRUE(SealHandshake(buffer));
  EXPECT_TRUE(VerifyHandshake(buffer));

  // A buffer that is not exactly header + body is left alone.
  std::vector<uint8_t> longer = buffer;
  longer.push_back(0);
  // Makes the body checksum stale, so a seal that went ahead would have to change the buffer and
  // the comparison would show it.
  longer[kHandshakeHeaderBytes] ^= 0xFF;
  const std::vector<uint8_t> before = longer;
  EXPECT_FALSE(SealHandshake(longer));
  EXPECT_EQ(longer, before);
  EXPECT_FALSE(SealHandshake(std::span<uint8_t>(buffer).first(kHandshakeHeaderBytes)));
}

// A byte source that records what was asked of it.
struct ScriptedSource {
  std::vector<uint8_t> bytes;
  size_t position = 0;
  std::vector<size_t> requests;

  // The returned function keeps a pointer to this source, which must stay in place while it is
  // used. It notes the size before checking what is left, so a failed read is recorded too, and
  // position does not move on failure.
  HandshakeReadExact Reader() {
    return [this](std::span<uint8_t> into) {
      requests.push_back(into.size());
      if (bytes.size() - position < into.size()) return false;
      std::memcpy(into.data(), bytes.data() + position, into.size());
      position += into.size();
      return true;
    };
  }
};

TEST(HandshakeHeader, ReaderRefusesMalformedInputAndReadsNoBodyAfterABadHeader) {
  const std::vector<uint8_t> good = Sealed("_KX_PING_", 1, 100);
  auto changed = [&](size_t index, uint8_t value) {
    std::vector<uint8_t> out = good;
    out[index] = value;
    return out;
  };
  std::vector<uint8_t> no_nul = good;
  // Filling all 16 bytes leaves no NUL. Sealing again makes the checksums right, so the name alone
  // decides the outcome; the next two inputs are made the same way.
  std::memset(no_nul.data(), 'A', kHandshakeNameBytes);
  ASSERT_TRUE(SealHandshake(no_nul));
  std::vector<uint8_t> empty_name = good;
  std::memset(empty_name.data(), 0, kHandshakeNameBytes);
  ASSERT_TRUE(SealHandshake(empty_name));
  std::vector<uint8_t> garbage_after_nul = good;
  garbage_after_nul[14] = 0x7F;
  ASSERT_TRUE(SealHandshake(garbage_after_nul));

  struct Case {
    const char* what;
    std::vector<uint8_t> input;
    bool accepted;
    std::vector<size_t> requests;
  };
  // The requests show how far the reader went: 20 alone means it refused before asking for the
  // body, 20 and 100 that it judged after asking for it.
  const Case cases[] = {
      {"good", good, true, {20, 100}},
      {"bad header checksum", changed(16, good[16] ^ 0x20), false, {20}},
      {"name without NUL", no_nul, false, {20}},
      {"empty name", empty_name, false, {20}},
      {"bytes after the name's NUL", garbage_after_nul, true, {20, 100}},
      {"bad body checksum", changed(20, good[20] ^ 1), false, {20, 100}},
      {"body cut short", std::vector<uint8_t>(good.begin(), good.end() - 1), false, {20, 100}},
      {"header cut short", std::vector<uint8_t>(good.begin(), good.begin() + 19), false, {20}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedSource source;
    source.bytes = c.input;
    std::vector<uint8_t> out{1, 2, 3};
    EXPECT_EQ(ReadHandshake(source.Reader(), out), c.accepted);
    EXPECT_EQ(source.requests, c.requests);
    if (c.accepted) {
      EXPECT_EQ(out, c.input);
    } else {
      EXPECT_TRUE(out.empty());
      // A refusal gives the memory back too; clear() alone would keep the capacity.
      EXPECT_EQ(out.capacity(), 0u);
    }
  }
}

TEST(HandshakeHeader, ParseTakesOneHandshakeAndLeavesWhatFollows) {
  std::vector<uint8_t> stream = Sealed("_KX_STREAMS_", 1, 7);
  // 20 header bytes and 7 body bytes make 27; the 0xAB behind them belongs to whatever comes next
  // and must not be consumed.
  const size_t first = stream.size();
  stream.push_back(0xAB);
  std::vector<uint8_t> out;
  size_t consumed = 0;
  ASSERT_TRUE(ParseHandshake(stream, out, consumed));
  EXPECT_EQ(consumed, first);
  EXPECT_EQ(out.size(), first);
  HandshakeHeader header;
  ASSERT_TRUE(DecodeHandshakeHeader(out, header));
  EXPECT_EQ(header.Name(), kStreamsHandshakeName);
  EXPECT_EQ(HandshakeBody(out).size(), 7u);
}

}  // namespace
}  // namespace morvelta
