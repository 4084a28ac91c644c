// The golden envelopes of the reference script, both ways: what Attach reads from its bytes
// equals the fields it lists, and what Build makes from those fields equals its bytes. The
// refused ones are refused by Attach, and the read link's fixed-part check agrees with it.
#include <gtest/gtest.h>

#include <algorithm>
#include <span>
#include <string>
#include <vector>

#include "engine/net/transport/envelope_format.h"
#include "engine/net/transport/transport_envelope.h"
#include "tests/engine/net/handshake/net_vector.h"
#include "tests/engine/net/transport/transport_vector.h"

namespace morvelta {
namespace {

using test::HexField;
using test::LoadTransportVector;
using test::NumberField;
using test::TextField;
using test::ToHex;
using test::TransportVectorNames;
using test::VectorFields;

// Vectors of other kinds share the same listing, so each one is loaded to read its kind. The
// lookup uses operator[], so a vector without that field gives an empty string and is passed over.
std::vector<std::string> EnvelopeVectorNames() {
  std::vector<std::string> names;
  for (const std::string& name : TransportVectorNames()) {
    if (LoadTransportVector(name)["kind"] == "envelope") names.push_back(name);
  }
  return names;
}

// The other tests loop over whatever the listing returns and would pass without checking anything
// if it came back empty. This pins the names that have to be there; additional vectors are
// allowed.
TEST(EnvelopeVectors, TheReferenceWroteTheExpectedSet) {
  const std::vector<std::string> names = EnvelopeVectorNames();
  for (const char* expected :
       {"keepalive_v3", "broker_keepalive_v2", "minimal", "minimal_returned_ttl123",
        "minimal_id_flipped", "body_sampling", "login_check_status", "ping_reply", "string_255"}) {
    EXPECT_NE(std::find(names.begin(), names.end(), expected), names.end()) << expected;
  }
}

// Three views of each valid vector have to agree: the getters after Attach, the free functions run
// on the raw bytes, and the bytes Build makes from the listed fields.
TEST(EnvelopeVectors, ValidOnesReadAndBuildBack) {
  for (const std::string& name : EnvelopeVectorNames()) {
    SCOPED_TRACE(name);
    const VectorFields fields = LoadTransportVector(name);
    if (fields.at("valid") != "1") continue;
    const std::vector<uint8_t> bytes = HexField(fields, "hex");
    ASSERT_FALSE(bytes.empty());

    // A successful Attach empties the buffer it is given, so it gets a copy. The later checks
    // still need the untouched bytes.
    std::vector<uint8_t> buffer = bytes;
    TransportEnvelope envelope;
    ASSERT_TRUE(envelope.Attach(buffer));
    EXPECT_TRUE(buffer.empty());
    EXPECT_TRUE(envelope.IsReceived());
    // The flags are listed in hexadecimal, hence base 16: a listed "10" means 16.
    EXPECT_EQ(envelope.bytes()[0], std::stoul(fields.at("flags"), nullptr, 16));
    EXPECT_EQ(envelope.IsRequest(), fields.at("request") == "1");
    EXPECT_EQ(envelope.IsReturned(), fields.at("returned") == "1");
    EXPECT_EQ(envelope.GetKind(), static_cast<int>(NumberField(fields, "envelope_kind")));
    // Bytes 1 and 4 hold the stored header and body checksums. Further down both are computed
    // afresh from the raw bytes and compared with the same listed numbers, so a stored value that
    // was merely copied through would not be enough.
    EXPECT_EQ(envelope.bytes()[1], NumberField(fields, "header_cs"));
    EXPECT_EQ(envelope.bytes()[4], NumberField(fields, "body_cs"));
    EXPECT_EQ(envelope.GetMessageId(), NumberField(fields, "id"));
    EXPECT_EQ(envelope.GetTimeToLive(), NumberField(fields, "ttl"));
    EXPECT_EQ(envelope.GetSourceEndpoint(), TextField(fields, "src"));
    EXPECT_EQ(envelope.GetSourceService(), TextField(fields, "src_service"));
    EXPECT_EQ(envelope.GetTag(), TextField(fields, "tag"));
    EXPECT_EQ(envelope.GetDestinationEndpoint(), TextField(fields, "dst"));
    EXPECT_EQ(envelope.GetDestinationService(), TextField(fields, "dst_service"));
    const std::span<const uint8_t> body = envelope.GetBody();
    EXPECT_EQ(body.size(), NumberField(fields, "body_len"));
    EXPECT_EQ(ToHex(std::vector<uint8_t>(body.begin(), body.end())), fields.at("body"));
    EnvelopeSizes sizes;
    ASSERT_TRUE(ReadEnvelopeSizes(bytes, sizes));
    EXPECT_EQ(sizes.header_bytes, NumberField(fields, "header_len"));
    uint8_t header = 0;
    uint8_t body_checksum = 0;
    ASSERT_TRUE(EnvelopeHeaderChecksum(bytes, header));
    ASSERT_TRUE(EnvelopeBodyChecksum(bytes, body_checksum));
    EXPECT_EQ(header, NumberField(fields, "header_cs"));
    EXPECT_EQ(body_checksum, NumberField(fields, "body_cs"));

    // Only the fixed part is passed, as that is all a reader has when it must decide how much more
    // to read. The total worked out from it has to equal the size of the whole vector.
    size_t total = 0;
    EXPECT_EQ(CheckEnvelopeFixedPart(std::span(bytes).first(kEnvelopeFixedBytes), total),
              fields.at("fixed_part_ok") == "1");
    EXPECT_EQ(total, bytes.size());

    // Build turns an empty destination into the source, so a hand-made one reads only.
    const std::string destination = TextField(fields, "dst");
    if (destination.empty()) continue;
    const std::string source = TextField(fields, "src");
    const std::string source_service = TextField(fields, "src_service");
    const std::string tag = TextField(fields, "tag");
    const std::string destination_service = TextField(fields, "dst_service");
    const std::vector<uint8_t> body_bytes = HexField(fields, "body");
    TransportEnvelope built;
    ASSERT_TRUE(built.Build(fields.at("request") == "1",
                            static_cast<uint32_t>(NumberField(fields, "id")),
                            {source, source_service, tag, destination, destination_service},
                            static_cast<uint32_t>(NumberField(fields, "ttl")), body_bytes));
    EXPECT_FALSE(built.IsReceived());
    // Build takes no returned flag, so its result is copied into a vector where the bit can be set
    // afterwards.
    std::vector<uint8_t> out(built.bytes().begin(), built.bytes().end());
    // Returning only sets the bit: both checksums stay.
    if (fields.at("returned") == "1") SetEnvelopeReturned(out);
    // Comparing every byte also covers the layout and both checksums, which the getters alone
    // would not prove.
    EXPECT_EQ(ToHex(out), fields.at("hex"));
  }
}

// Each refused vector is offered to an envelope that already holds a good one, so a failed Attach
// that had changed either side before giving up would show.
TEST(EnvelopeVectors, RefusedOnesLeaveTheHeldEnvelopeAndTheBuffer) {
  std::vector<uint8_t> held_bytes = HexField(LoadTransportVector("login_check_status"), "hex");
  const std::vector<uint8_t> original = held_bytes;
  for (const std::string& name : EnvelopeVectorNames()) {
    const VectorFields fields = LoadTransportVector(name);
    if (fields.at("valid") != "0") continue;
    SCOPED_TRACE(name + ": " + fields.at("reason"));
    const std::vector<uint8_t> bytes = HexField(fields, "hex");

    // Envelope and buffer are made anew for each vector: the first Attach empties its buffer, and
    // no round may lean on what the previous one left.
    TransportEnvelope envelope;
    std::vector<uint8_t> held = original;
    ASSERT_TRUE(envelope.Attach(held));
    std::vector<uint8_t> buffer = bytes;
    EXPECT_FALSE(envelope.Attach(buffer));
    EXPECT_EQ(buffer, bytes);
    EXPECT_TRUE(envelope.IsValid());
    EXPECT_EQ(ToHex({envelope.bytes().begin(), envelope.bytes().end()}), ToHex(original));

    // span::first needs at least that many bytes, so shorter vectors skip this check. A refused
    // vector may still list a good fixed part, because the fault can lie in the bytes after it;
    // the expected answer therefore has its own field.
    if (bytes.size() >= kEnvelopeFixedBytes) {
      size_t total = 0;
      EXPECT_EQ(CheckEnvelopeFixedPart(std::span(bytes).first(kEnvelopeFixedBytes), total),
                fields.at("fixed_part_ok") == "1");
    }
  }
}

}  // namespace
}  // namespace morvelta
