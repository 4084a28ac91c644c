/*
 * Endpoint blobs are assembled byte by byte here and given to the parsers, so the format is pinned
 * down independently of the code that writes it. A blob is a checksum followed by a body; the
 * short body holds host, port and protocol, the full one adds the SOCKS and HTTP proxy settings. A
 * list blob wraps such records, each behind its length, under a checksum and count of its own.
 * Further tests cover round trips, size limits and the setters of the Endpoint holder.
 */
#include "engine/core/endpoint/endpoint_blob.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/core/endpoint/accept_endpoint.h"
#include "engine/core/endpoint/endpoint.h"
#include "engine/core/endpoint/endpoint_checksum.h"
#include "engine/core/endpoint/endpoint_list_blob.h"

namespace morvelta {
namespace {

using Bytes = std::vector<uint8_t>;

// A text is a length byte, the characters and a NUL, so "TCP" takes five bytes. The length must
// not exceed 255, since the cast would turn 256 into 0.
void AppendText(Bytes* out, const std::string& text) {
  out->push_back(static_cast<uint8_t>(text.size()));
  out->insert(out->end(), text.begin(), text.end());
  out->push_back(0);
}

// Low byte first: 5050 is 0x13BA and becomes BA 13.
void AppendU16(Bytes* out, uint16_t v) {
  out->push_back(static_cast<uint8_t>(v));
  out->push_back(static_cast<uint8_t>(v >> 8));
}

void AppendU32(Bytes* out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Prefixes the checksum of `body`.
Bytes Checked(const Bytes& body) {
  // The checksum covers the body alone, not its own four bytes. It comes from the function under
  // test, whose values are fixed by the EndpointChecksum test.
  Bytes out;
  AppendU32(&out, endpoint::Checksum(body));
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

// With this host the body is 18 bytes: 11 for the host text, 2 for the port and 5 for the
// protocol.
Bytes ShortBody(uint16_t port) {
  Bytes body;
  AppendText(&body, "127.0.0.1");
  AppendU16(&body, port);
  AppendText(&body, "TCP");
  return body;
}

Bytes WithByte(Bytes body, uint8_t b) {
  body.push_back(b);
  return body;
}

// Changes the stored checksum and leaves the body intact, so a rejection can come from the
// comparison alone. The blob must not be empty.
Bytes FlipFirstByte(Bytes blob) {
  blob[0] ^= 1;
  return blob;
}

TEST(EndpointChecksum, SeedAndWordsAndTail) {
  // An empty body gives the bare seed.
  EXPECT_EQ(endpoint::Checksum({}), 0x3D141592u);
  const Bytes word = {0x01, 0x00, 0x00, 0x00};
  // Four bytes are read as a little-endian word and add their value plus 1, so the word 1 adds 2.
  EXPECT_EQ(endpoint::Checksum(word), 0x3D141592u + 2);
  const Bytes tail = {0xFF, 0xFF, 0xFF, 0xFF, 0x10};
  // 0xFFFFFFFF + 1 wraps to 0; the tail byte adds 0x11.
  EXPECT_EQ(endpoint::Checksum(tail), 0x3D141592u + 0x11);
}

// Carries two verdicts because the accept reader looks at host, port and protocol only, and takes
// blobs that the endpoint reader refuses.
struct BlobCase {
  const char* name;
  Bytes blob;
  bool endpoint_valid;
  bool accept_valid;
};

TEST(EndpointBlob, ReaderTable) {
  Bytes full;
  {
    const Endpoint ep("h", 9, "TCP", "s", 1, "u", "p", 5, "x", 2, "v", "q");
    ASSERT_TRUE(ep.Serialize(&full));
  }
  // Apart from the flipped one, the damaged blobs carry a correct checksum, so it is their
  // structure that is judged. The shortened full form drops the old four checksum bytes and gets a
  // new checksum over the rest. An endpoint body must fit the short or the full form exactly, so
  // one extra or one lacking byte spoils it, while the accept reader ignores what follows the
  // protocol.
  const BlobCase cases[] = {
      {"valid short form", Checked(ShortBody(5050)), true, true},
      {"short form plus one byte", Checked(WithByte(ShortBody(5050), 0)), false, true},
      {"port 0", Checked(ShortBody(0)), false, true},
      {"flipped checksum", FlipFirstByte(Checked(ShortBody(5050))), false, false},
      {"five bytes", Checked({0x00}), false, false},
      {"empty", {}, false, false},
      {"full form", full, true, true},
      {"full form without its last byte", Checked(Bytes(full.begin() + 4, full.end() - 1)), false,
       true},
      {"host length past the end", Checked({200, 'a', 'b', 0}), false, false},
      {"host not terminated", Checked({1, 'a', 'b', 0x39, 0x05, 0, 0}), false, false},
  };
  for (const BlobCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(endpoint::ParseEndpointBlob(c.blob).has_value(), c.endpoint_valid);
    EXPECT_EQ(endpoint::ParseAcceptBlob(c.blob).has_value(), c.accept_valid);
    // The holders must agree with the parse functions: a blob that does not parse leaves them
    // without a record.
    EXPECT_EQ(Endpoint(c.blob).IsValid(), c.endpoint_valid);
    EXPECT_EQ(AcceptEndpoint(c.blob).IsValid(), c.accept_valid);
  }
}

TEST(EndpointBlob, ShortFormHasNoProxySettings) {
  const Endpoint ep(Checked(ShortBody(5050)));
  ASSERT_TRUE(ep.IsValid());
  EXPECT_STREQ(ep.GetHost(), "127.0.0.1");
  EXPECT_EQ(ep.GetPort(), 5050);
  EXPECT_STREQ(ep.GetProtocol(), "TCP");
  // Settings that the short form lacks read as null for texts and 0 for numbers.
  EXPECT_EQ(ep.GetSocksHost(), nullptr);
  EXPECT_EQ(ep.GetSocksPassword(), nullptr);
  EXPECT_EQ(ep.GetSocksVersion(), 0);
  EXPECT_EQ(ep.GetHttpProxy(), nullptr);
  EXPECT_EQ(ep.GetHttpProxyPort(), 0);
}

TEST(EndpointBlob, SerializeRefusesTextsOver255Characters) {
  const std::string longest(255, 'h');
  const std::string too_long(256, 'h');
  Bytes out = {0x55};
  EXPECT_TRUE(Endpoint(longest.c_str(), 1, "TCP", nullptr, 0, nullptr, nullptr, 0, nullptr, 0,
                       nullptr, nullptr)
                  .Serialize(&out));
  // The 255 letters of the host and the 3 of "TCP" come on top of 27 bytes for the checksum, the
  // numbers and the framing of the texts.
  EXPECT_EQ(out.size(), 27u + 255 + 3);

  out = {0x55};
  EXPECT_FALSE(Endpoint(too_long.c_str(), 1, "TCP", nullptr, 0, nullptr, nullptr, 0, nullptr, 0,
                        nullptr, nullptr)
                   .Serialize(&out));
  // Here the overlong text is the last field, so bytes prepared for the fields before it must not
  // reach the output either.
  EXPECT_FALSE(Endpoint("h", 1, "TCP", nullptr, 0, nullptr, nullptr, 0, nullptr, 0, nullptr,
                        too_long.c_str())
                   .Serialize(&out));
  EXPECT_EQ(out, Bytes{0x55});
  EXPECT_FALSE(AcceptEndpoint(too_long.c_str(), 1, "TCP").Serialize(&out));
  EXPECT_FALSE(Endpoint().Serialize(&out));
  EXPECT_EQ(out, Bytes{0x55});
}

TEST(EndpointBlob, EveryFieldSurvivesARoundTrip) {
  // The values all differ, so a field that ends up in the place of another shows in the
  // comparison.
  const Endpoint ep("host", 1, "Socks", "socks", 1080, "su", "sp", 4, "http", 3128, "hu", "hp");
  Bytes blob;
  ASSERT_TRUE(ep.Serialize(&blob));
  const Endpoint back(blob);
  ASSERT_TRUE(back.IsValid());
  EXPECT_EQ(*back.record(), *ep.record());
  EXPECT_STREQ(back.GetSocksUser(), "su");
  EXPECT_STREQ(back.GetSocksPassword(), "sp");
  EXPECT_EQ(back.GetSocksVersion(), 4);
  EXPECT_STREQ(back.GetHttpProxyUser(), "hu");
  EXPECT_STREQ(back.GetHttpProxyPassword(), "hp");
  EXPECT_EQ(back.GetHttpProxyPort(), 3128);
}

// Setters change an existing record and do not create one: on a default-constructed Endpoint they
// return false and the getters keep giving null or 0.
TEST(EndpointHolder, SettersNeedARecordAndTreatEmptyAsAbsent) {
  Endpoint none;
  EXPECT_FALSE(none.IsValid());
  EXPECT_EQ(none.GetHost(), nullptr);
  EXPECT_EQ(none.GetPort(), 0);
  EXPECT_FALSE(none.SetHost("h"));
  EXPECT_FALSE(none.SetPort(1));
  EXPECT_FALSE(none.SetSocksPassword("p"));

  Endpoint ep("h", 1, "TCP", nullptr, 0, nullptr, nullptr, 0, nullptr, 0, nullptr, nullptr);
  EXPECT_TRUE(ep.SetSocksPassword("secret"));
  EXPECT_STREQ(ep.GetSocksPassword(), "secret");
  // An empty text and a null pointer both clear the field, so a getter answers null and not "".
  EXPECT_TRUE(ep.SetSocksPassword(""));
  EXPECT_EQ(ep.GetSocksPassword(), nullptr);
  EXPECT_TRUE(ep.SetHttpProxy("proxy"));
  EXPECT_TRUE(ep.SetHttpProxy(nullptr));
  EXPECT_EQ(ep.GetHttpProxy(), nullptr);
  EXPECT_TRUE(ep.SetHttpProxyPort(8080));
  EXPECT_EQ(ep.GetHttpProxyPort(), 8080);
  EXPECT_TRUE(ep.Set("a", 2, "HttpTnl", nullptr, 0, nullptr, nullptr, 0, "p", 3, "u", "w"));
  EXPECT_STREQ(ep.GetProtocol(), "HttpTnl");
  EXPECT_STREQ(ep.GetHttpProxyPassword(), "w");
}

// A getter's pointer may lead into the very text that the setter is about to replace. A setter
// that cleared the field before copying its argument would lose the value.
TEST(EndpointHolder, TextSetterGivenItsOwnFieldKeepsIt) {
  using Getter = const char* (Endpoint::*)() const;
  using Setter = bool (Endpoint::*)(const char*);
  // Member pointers let one loop run the same check on the getter and setter of each text field.
  struct Case {
    const char* name;
    Getter get;
    Setter set;
  };
  const Case cases[] = {
      {"host", &Endpoint::GetHost, &Endpoint::SetHost},
      {"protocol", &Endpoint::GetProtocol, &Endpoint::SetProtocol},
      {"SOCKS host", &Endpoint::GetSocksHost, &Endpoint::SetSocksHost},
      {"SOCKS user", &Endpoint::GetSocksUser, &Endpoint::SetSocksUser},
      {"SOCKS password", &Endpoint::GetSocksPassword, &Endpoint::SetSocksPassword},
      {"HTTP proxy", &Endpoint::GetHttpProxy, &Endpoint::SetHttpProxy},
      {"HTTP proxy user", &Endpoint::GetHttpProxyUser, &Endpoint::SetHttpProxyUser},
      {"HTTP proxy password", &Endpoint::GetHttpProxyPassword, &Endpoint::SetHttpProxyPassword},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Endpoint ep("h", 1, "Tcp", "sh", 2, "su", "sp", 5, "hp", 3, "hu", "hpw");
    // Long enough to live outside the string's inline buffer too.
    const std::string value = std::string(c.name) + std::string(40, 'x');
    ASSERT_TRUE((ep.*c.set)(value.c_str()));
    EXPECT_TRUE((ep.*c.set)((ep.*c.get)()));
    // Must hold before the next line, because building a std::string from a null pointer is
    // undefined.
    ASSERT_NE((ep.*c.get)(), nullptr);
    EXPECT_EQ(std::string((ep.*c.get)()), value);
    // Repeats the check with a text short enough for the inline buffer, where the characters sit
    // inside the string object and not on the heap.
    ASSERT_TRUE((ep.*c.set)("ab"));
    EXPECT_TRUE((ep.*c.set)((ep.*c.get)()));
    ASSERT_NE((ep.*c.get)(), nullptr);
    EXPECT_STREQ((ep.*c.get)(), "ab");
  }
}

TEST(EndpointListBlob, HeaderTable) {
  Bytes record = Checked(ShortBody(5050));
  // The count is a parameter while the body holds one record, so a header can claim more or fewer
  // records than there are.
  auto list_body = [&](uint32_t count) {
    Bytes body;
    AppendU32(&body, count);
    AppendU32(&body, static_cast<uint32_t>(record.size()));
    body.insert(body.end(), record.begin(), record.end());
    return body;
  };
  // Count and length take 8 bytes and the checksum 4, which gives 12: the header announces a
  // one-byte record, but no byte of it follows.
  Bytes twelve;
  AppendU32(&twelve, 1);
  AppendU32(&twelve, 1);
  struct Case {
    const char* name;
    Bytes blob;
    // False does not mean that the output is empty: with a count of 2 and one record present, that
    // record is still delivered. A count of 0xFFFFFFFF ends the same way, stopped by the end of
    // the bytes.
    bool complete;
    size_t records;
  } cases[] = {
      {"one record", Checked(list_body(1)), true, 1},
      {"exactly 12 bytes", Checked(twelve), false, 0},
      {"count 0", Checked(list_body(0)), false, 0},
      {"flipped checksum", FlipFirstByte(Checked(list_body(1))), false, 0},
      {"count above the records", Checked(list_body(2)), false, 1},
      {"count 0xFFFFFFFF", Checked(list_body(0xFFFFFFFFu)), false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The spans refer to bytes of the blob instead of copying them, so the blob must outlive them.
    std::vector<std::span<const uint8_t>> records;
    EXPECT_EQ(endpoint::ParseEndpointListBlob(c.blob, &records), c.complete);
    EXPECT_EQ(records.size(), c.records);
  }
}

TEST(EndpointListBlob, LengthOverrunKeepsTheRecordsBefore) {
  const Bytes first = Checked(ShortBody(1));
  const Bytes second = Checked(ShortBody(2));
  Bytes body;
  // The header claims three records; two sound ones follow, and then a third whose length is
  // impossible.
  AppendU32(&body, 3);
  for (const Bytes* r : {&first, &second}) {
    AppendU32(&body, static_cast<uint32_t>(r->size()));
    body.insert(body.end(), r->begin(), r->end());
  }
  // A length whose end overflows 32 bits must not wrap into "inside".
  AppendU32(&body, 0xFFFFFFFFu);
  // One byte follows the length, so the blob does not simply end there. Added in 32 bits,
  // 0xFFFFFFFF would move the position back by one, and such an end would seem to lie inside the
  // blob.
  body.push_back(0);
  const Bytes blob = Checked(body);
  std::vector<std::span<const uint8_t>> records;
  EXPECT_FALSE(endpoint::ParseEndpointListBlob(blob, &records));
  ASSERT_EQ(records.size(), 2u);
  // Comparing the second record shows that the reader advanced by the right length and that a span
  // covers the record's own checksum too.
  EXPECT_EQ(Bytes(records[1].begin(), records[1].end()), second);
}

TEST(EndpointListBlob, BuildRefusesEmptyListsAndRecords) {
  Bytes out = {0x55};
  EXPECT_FALSE(endpoint::BuildEndpointListBlob({}, &out));
  // One empty record refuses the whole list, even behind a non-empty one, and the output keeps its
  // old content.
  EXPECT_FALSE(endpoint::BuildEndpointListBlob({Bytes{1}, Bytes{}}, &out));
  EXPECT_EQ(out, Bytes{0x55});
}

}  // namespace
}  // namespace morvelta
