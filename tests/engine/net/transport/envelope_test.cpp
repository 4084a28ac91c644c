// The envelope codec's rules beyond the vectors: what keeps or breaks the checksums, what
// Attach and Build refuse (leaving everything as it was), FindString's bounds and the id
// counter's wrap.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/net/transport/envelope_format.h"
#include "engine/net/transport/message_id_counter.h"
#include "engine/net/transport/transport_envelope.h"
#include "tests/engine/net/handshake/net_vector.h"
#include "tests/engine/net/transport/transport_vector.h"

namespace morvelta {
namespace {

using test::FromHex;
using test::ToHex;

// Strings "A" and four empty ones, id 1, time-to-live 20000, body 5a: made by hand, since
// Build turns the empty destination into the source.
std::vector<uint8_t> Minimal() {
  // Sixteen fixed bytes, then 01 41 00 for "A" (length, character, NUL) and 00 00 for each empty
  // string: 16 + 3 + 4 * 2 = 27, the 1b at offset 2. The body byte 5a is therefore at offset 27.
  // Numbers are stored low byte first: 204e0000 is 20000.
  return FromHex("c1171b00ee00000001000000204e000001410000000000000000005a");
}

std::vector<uint8_t> Login() {
  return test::HexField(test::LoadTransportVector("login_check_status"), "hex");
}

// Takes its bytes by value because Attach wants a vector it may change; the caller's copy stays
// usable.
bool Attaches(std::vector<uint8_t> bytes) {
  TransportEnvelope envelope;
  return envelope.Attach(bytes);
}

TEST(Envelope, ChecksumEdgeCases) {
  struct Case {
    const char* name;
    std::function<void(std::vector<uint8_t>&)> change;
    // When set, the checksums are computed again after the change.
    bool reseal;
    bool attaches;
    size_t header_bytes;
    int body_checksum;  // -1: not looked at
  };
  // The body checksum stays 238 throughout because a one-byte body is too short to be sampled:
  // sampling offsets count from the start of the envelope, and the first one, 27, is already past
  // the body length of 1. The returned bit and the time-to-live are outside the header checksum,
  // so both can change without a reseal; the id and the request bit are inside it.
  const Case cases[] = {
      {"one-character source, empty strings: H = 27", [](auto&) {}, false, true, 27, 238},
      {"1-byte body 00 under 27 header bytes", [](auto& b) { b[27] = 0x00; }, true, true, 27, 238},
      {"1-byte body ff under 27 header bytes", [](auto& b) { b[27] = 0xFF; }, true, true, 27, 238},
      {"returned bit set", [](auto& b) { SetEnvelopeReturned(b); }, false, true, 27, 238},
      {"time-to-live changed", [](auto& b) { SetEnvelopeTimeToLive(b, 123); }, false, true, 27,
       238},
      {"returned bit and time-to-live",
       [](auto& b) {
         SetEnvelopeReturned(b);
         SetEnvelopeTimeToLive(b, 0);
       },
       false, true, 27, 238},
      {"message id bit flipped", [](auto& b) { b[8] ^= 0x02; }, false, false, 27, -1},
      {"request bit flipped", [](auto& b) { b[0] ^= 0x40; }, false, false, 27, -1},
      {"body byte changed without reseal (not sampled)", [](auto& b) { b[27] ^= 1; }, false, true,
       27, 238},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> bytes = Minimal();
    c.change(bytes);
    if (c.reseal) {
      ASSERT_TRUE(SealEnvelope(bytes));
    }
    EnvelopeSizes sizes;
    // Reads the sizes without looking at the checksums, so it succeeds even for the cases that
    // Attach refuses below.
    ASSERT_TRUE(ReadEnvelopeSizes(bytes, sizes));
    EXPECT_EQ(sizes.header_bytes, c.header_bytes);
    if (c.body_checksum >= 0) {
      EXPECT_EQ(bytes[4], c.body_checksum);
    }
    EXPECT_EQ(Attaches(bytes), c.attaches);
  }
}

TEST(Envelope, BodySamplingStopsAtTheBodyLength) {
  // Strings "A", "", "", "A", "": H = 28; a body of 0..99 is sampled at 28, 44, 60, 76, 92.
  std::vector<uint8_t> body(100);
  for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<uint8_t>(i);
  TransportEnvelope envelope;
  ASSERT_TRUE(envelope.Build(true, 5, {"A", "", "", "A", ""}, 1000, body));
  unsigned expected = 238;
  // Each sample adds the byte and its offset. The offsets 28 to 92 sum to 300 and the bytes 0, 16,
  // 32, 48, 64 to 160, so the total is 238 + 460 = 698, and its low byte is 186.
  for (size_t i = 28; i < 100; i += 16) expected += body[i - 28] + i;
  EXPECT_EQ(envelope.bytes()[4], static_cast<uint8_t>(expected));
  EXPECT_EQ(envelope.bytes()[4], 186);

  // A byte past offset body length - 1 is never sampled: changing it keeps the envelope.
  std::vector<uint8_t> bytes(envelope.bytes().begin(), envelope.bytes().end());
  // Offset 100 would not be reached although the body runs on to offset 127, because the loop is
  // bounded by the body length of 100.
  bytes[100] ^= 0xFF;
  EXPECT_TRUE(Attaches(bytes));
  bytes = std::vector<uint8_t>(envelope.bytes().begin(), envelope.bytes().end());
  // The last sampled offset. Its byte goes from 64 to 191, which moves the checksum by 127.
  bytes[92] ^= 0xFF;
  EXPECT_FALSE(Attaches(bytes));
}

// Each case damages one thing in a good envelope and offers it to a TransportEnvelope that already
// holds another. Refusal must leave both alone: the offered bytes as they were, and the held
// envelope still readable.
TEST(Envelope, AttachRefusals) {
  struct Case {
    const char* name;
    std::function<void(std::vector<uint8_t>&)> change;
  };
  const Case cases[] = {
      {"bit 7 clear", [](auto& b) { b[0] &= 0x7F; }},
      {"version 0", [](auto& b) { b[0] &= 0xE0; }},
      {"H below 16", [](auto& b) { b[2] = 15; }},
      {"H past the buffer", [](auto& b) { b[2] = 0xFF; }},
      {"body longer than the buffer", [](auto& b) { b[6] = 1; }},
      {"a byte more than H + body", [](auto& b) { b.push_back(0); }},
      {"a byte less than H + body", [](auto& b) { b.pop_back(); }},
      {"shorter than the fixed part", [](auto& b) { b.resize(15); }},
      {"empty", [](auto& b) { b.clear(); }},
      {"id 0", [](auto& b) { b[8] = b[9] = b[10] = b[11] = 0; }},
      {"header checksum", [](auto& b) { b[1] ^= 1; }},
      {"body checksum", [](auto& b) { b[4] ^= 1; }},
      // The last string ends at H - 1; one more character puts its NUL at H.
      {"fifth NUL at H", [](auto& b) { b[51] = 6; }},
      {"second string running past H", [](auto& b) { b[32] = 200; }},
      // As Build refuses it: counted, the names would differ from those read up to a NUL.
      {"NUL inside the source endpoint", [](auto& b) { b[20] = 0; }},
      {"NUL as the destination service's last character", [](auto& b) { b[56] = 0; }},
  };
  const std::vector<uint8_t> login = Login();
  // The offsets in the cases depend on this layout: strings at 16, 32, 39, 43 and 51, each a
  // length byte, the characters and a NUL, then H = 58 and 41 body bytes. Another vector would
  // need other offsets.
  ASSERT_EQ(login.size(), 99u);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> bytes = login;
    c.change(bytes);
    // Re-seal where possible, so each case fails its own check, not a checksum.
    const bool checksum_case = std::string(c.name).find("checksum") != std::string::npos;
    // The result is ignored because some cases, such as the empty one, leave nothing that could be
    // sealed.
    if (!checksum_case) SealEnvelope(bytes);

    TransportEnvelope envelope;
    std::vector<uint8_t> held = Minimal();
    ASSERT_TRUE(envelope.Attach(held));
    std::vector<uint8_t> offered = bytes;
    EXPECT_FALSE(envelope.Attach(offered));
    EXPECT_EQ(offered, bytes);
    // Compared with a fresh Minimal(), since Attach may have taken the bytes out of held.
    EXPECT_EQ(ToHex({envelope.bytes().begin(), envelope.bytes().end()}), ToHex(Minimal()));
    EXPECT_EQ(envelope.GetMessageId(), 1u);
  }
}

TEST(Envelope, BuildRefusals) {
  const std::string long_text(256, 'x');
  // 255 is the most that a one-byte string length can hold.
  const std::string longest(255, 'x');
  const std::vector<uint8_t> body = {1};
  struct Case {
    const char* name;
    EnvelopeAddress address;
    size_t body_bytes;
    bool built;
  };
  const Case cases[] = {
      {"empty source", {"", "S", "", "D", "S"}, 1, false},
      {"256-character source", {long_text, "S", "", "D", "S"}, 1, false},
      {"256-character source service", {"A", long_text, "", "D", "S"}, 1, false},
      {"256-character tag", {"A", "S", long_text, "D", "S"}, 1, false},
      {"256-character destination", {"A", "S", "", long_text, "S"}, 1, false},
      {"256-character destination service", {"A", "S", "", "D", long_text}, 1, false},
      {"NUL in a string", {"A", std::string_view("S\0T", 3), "", "D", "S"}, 1, false},
      {"empty body", {"A", "S", "", "D", "S"}, 0, false},
      {"body over 16 MiB", {"A", "S", "", "D", "S"}, kMaxEnvelopeBodyBytes + 1, false},
      {"body of 16 MiB", {"A", "S", "", "D", "S"}, kMaxEnvelopeBodyBytes, true},
      {"five 255-character strings", {longest, longest, longest, longest, longest}, 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TransportEnvelope envelope;
    std::vector<uint8_t> held = Minimal();
    // Starting from a received envelope shows both outcomes: a successful Build replaces it and
    // clears the received mark, a refused one leaves it in place.
    ASSERT_TRUE(envelope.Attach(held));
    const std::vector<uint8_t> data(c.body_bytes, 0x33);
    EXPECT_EQ(envelope.Build(true, 9, c.address, 100, data), c.built);
    if (c.built) {
      EXPECT_FALSE(envelope.IsReceived());
      EXPECT_EQ(envelope.GetBody().size(), c.body_bytes);
      std::vector<uint8_t> copy(envelope.bytes().begin(), envelope.bytes().end());
      // What Build makes must also pass every check of Attach.
      EXPECT_TRUE(Attaches(copy));
    } else {
      EXPECT_TRUE(envelope.IsReceived());
      EXPECT_EQ(ToHex({envelope.bytes().begin(), envelope.bytes().end()}), ToHex(Minimal()));
    }
  }
}

TEST(Envelope, BuildFillsAnEmptyDestinationWithTheSource) {
  TransportEnvelope envelope;
  const std::vector<uint8_t> body = {7};
  ASSERT_TRUE(envelope.Build(false, 3, {"SRC:1", "svc", "", "", ""}, 10, body));
  EXPECT_EQ(envelope.GetDestinationEndpoint(), "SRC:1");
  // The first argument, false, makes this a reply.
  EXPECT_EQ(envelope.GetKind(), kEnvelopeKindReply);
  EXPECT_TRUE(envelope.IsReply());
}

TEST(Envelope, FindStringByIndex) {
  const std::vector<uint8_t> login = Login();
  const char* expected[] = {"(**):123456789", "LOGIN", "15", "ABCD:1", "LOGIN"};
  // Strings are numbered from 1; 0, negative numbers and anything above 5 give no value.
  for (int n = 1; n <= 5; ++n) {
    SCOPED_TRACE(n);
    const auto found = TransportEnvelope::FindString(n, login);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(*found, expected[n - 1]);
  }
  for (int n : {-1, 0, 6, 1000}) {
    SCOPED_TRACE(n);
    EXPECT_FALSE(TransportEnvelope::FindString(n, login).has_value());
  }
  // Bounded by H and by the buffer, whichever ends first.
  std::vector<uint8_t> short_header = login;
  // The third string takes offsets 39 to 42, so it still fits completely.
  short_header[2] = 43;  // H ends where the fourth string begins
  EXPECT_TRUE(TransportEnvelope::FindString(3, short_header).has_value());
  EXPECT_FALSE(TransportEnvelope::FindString(4, short_header).has_value());
  // H still says 58 here, so the end of the buffer is what stops the search. FindString does not
  // ask for an envelope that Attach would take: this one lacks its body altogether.
  const std::vector<uint8_t> cut(login.begin(),
                                 login.begin() + 39);  // ends after the second string
  EXPECT_TRUE(TransportEnvelope::FindString(2, cut).has_value());
  EXPECT_FALSE(TransportEnvelope::FindString(3, cut).has_value());
  // Ten bytes do not even hold the 16-byte fixed part.
  EXPECT_FALSE(TransportEnvelope::FindString(1, std::vector<uint8_t>(10, 0)).has_value());

  // An envelope that never held anything answers with empty values, so the getters need no
  // IsValid() before them.
  TransportEnvelope none;
  EXPECT_FALSE(none.FindString(1).has_value());
  EXPECT_EQ(none.GetKind(), kEnvelopeKindNone);
  EXPECT_EQ(none.GetMessageId(), 0u);
  EXPECT_TRUE(none.GetBody().empty());
  EXPECT_FALSE(none.IsReply());
}

TEST(Envelope, ReleaseForgetsEverything) {
  TransportEnvelope envelope;
  std::vector<uint8_t> bytes = Minimal();
  ASSERT_TRUE(envelope.Attach(bytes));
  envelope.Release();
  EXPECT_FALSE(envelope.IsValid());
  EXPECT_FALSE(envelope.IsReceived());
  EXPECT_TRUE(envelope.bytes().empty());
}

TEST(Envelope, AttachPostedTakesOnlyAnEnvelopePayload) {
  kx::Message posted = MakeEnvelopeMessage(WM_TRANSPORT_SEND, Minimal());
  TransportEnvelope envelope;
  EXPECT_TRUE(envelope.AttachPosted(posted));
  // On success the payload moves out of the message into the envelope.
  EXPECT_EQ(posted.payload, nullptr);
  EXPECT_TRUE(envelope.IsReceived());

  std::vector<uint8_t> damaged = Minimal();
  // Byte 8 is the only non-zero byte of the id, so the id becomes 0.
  damaged[8] = 0;
  kx::Message refused = MakeEnvelopeMessage(WM_TRANSPORT_SEND, damaged);
  EXPECT_FALSE(envelope.AttachPosted(refused));
  // After a refusal the message keeps its payload, and the envelope attached before is still held.
  ASSERT_NE(refused.payload, nullptr);
  EXPECT_EQ(envelope.GetMessageId(), 1u);

  kx::Message empty;
  EXPECT_FALSE(envelope.AttachPosted(empty));
}

TEST(MessageIdCounter, SkipsZeroWhenItWraps) {
  // The constructor takes the last id used, not the next: after 0xFFFFFFFD comes 0xFFFFFFFE. Zero
  // is skipped at the wrap because Attach refuses an envelope with id 0.
  MessageIdCounter counter(0xFFFFFFFD);
  EXPECT_EQ(counter.Next(), 0xFFFFFFFEu);
  EXPECT_EQ(counter.Next(), 0xFFFFFFFFu);
  EXPECT_EQ(counter.Next(), 1u);
  EXPECT_EQ(counter.Next(), 2u);
  EXPECT_NE(NextMessageId(), 0u);
}

}  // namespace
}  // namespace morvelta
