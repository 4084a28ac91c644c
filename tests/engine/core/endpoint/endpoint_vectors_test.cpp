// The golden vectors of the independent reference script, both ways: our readers must
// find the reference's fields in its bytes, and our writers must produce its bytes from
// those fields.

#include <gtest/gtest.h>

#include <optional>
#include <span>
#include <vector>

#include "engine/core/endpoint/endpoint_blob.h"
#include "engine/core/endpoint/endpoint_list.h"
#include "engine/core/endpoint/endpoint_list_blob.h"
#include "tests/engine/core/config/config_store_fixture.h"
#include "tests/engine/core/endpoint/vector_file.h"

namespace morvelta {
namespace {

using testing::LoadEndpointVectors;
using testing::VectorFile;

// Built straight from the vector's fields without calling our parser, so it can serve both as the
// expected result of a read and as the input of a write. The casts narrow silently, so the file's
// numbers have to fit their fields.
EndpointRecord ExpectedEndpoint(const VectorFile& v) {
  EndpointRecord r;
  r.valid = true;
  r.host = v.Text("host");
  r.port = static_cast<uint16_t>(v.Number("port"));
  r.protocol = v.Text("protocol");
  r.socks_host = v.Text("socks_host");
  r.socks_port = static_cast<uint16_t>(v.Number("socks_port"));
  r.socks_user = v.Text("socks_user");
  r.socks_password = v.Text("socks_password");
  r.socks_version = static_cast<uint8_t>(v.Number("socks_version"));
  r.http_proxy = v.Text("http_proxy");
  r.http_proxy_port = static_cast<uint16_t>(v.Number("http_proxy_port"));
  r.http_proxy_user = v.Text("http_proxy_user");
  r.http_proxy_password = v.Text("http_proxy_password");
  return r;
}

AcceptRecord ExpectedAccept(const VectorFile& v) {
  AcceptRecord r;
  r.valid = true;
  r.host = v.Text("host");
  r.port = static_cast<uint16_t>(v.Number("port"));
  r.protocol = v.Text("protocol");
  return r;
}

// LoadEndpointVectors rereads the directory on each call and returns a temporary that lives until
// the loop ends, which is why its elements can be moved out. The name order is kept.
std::vector<VectorFile> VectorsOfKind(const std::string& kind) {
  std::vector<VectorFile> out;
  for (VectorFile& v : LoadEndpointVectors()) {
    if (v.Get("kind") == kind) out.push_back(std::move(v));
  }
  return out;
}

// The loader returns an empty list when the directory cannot be opened, and the loops below would
// then pass without checking anything. These minimum counts turn that into a failure.
TEST(EndpointVectors, AllKindsArePresent) {
  EXPECT_GE(VectorsOfKind("endpoint").size(), 50u);
  EXPECT_GE(VectorsOfKind("accept").size(), 4u);
  EXPECT_GE(VectorsOfKind("list").size(), 10u);
}

// The expected bytes are spelled out here instead of being taken from the file, so a regenerated
// vector that differs is noticed. The 22 listed bytes and 17 zeros make up the full 39.
TEST(EndpointVectors, RequiredVectorIsTheReferences) {
  for (const VectorFile& v : LoadEndpointVectors()) {
    if (v.name != "ep_full_basic") continue;
    const std::vector<uint8_t> expected = {0x65, 0xab, 0xc8, 0xa1, 0x09, 0x31, 0x32, 0x37,
                                           0x2e, 0x30, 0x2e, 0x30, 0x2e, 0x31, 0x00, 0xba,
                                           0x13, 0x03, 0x54, 0x43, 0x50, 0x00};
    std::vector<uint8_t> blob = v.Bytes("hex");
    ASSERT_EQ(blob.size(), 39u);
    EXPECT_EQ(std::vector<uint8_t>(blob.begin(), blob.begin() + 22), expected);
    EXPECT_EQ(std::vector<uint8_t>(blob.begin() + 22, blob.end()), std::vector<uint8_t>(17, 0));
    return;
  }
  // Reached only when no vector has that name; without it the test would pass with nothing
  // compared.
  FAIL() << "ep_full_basic missing";
}

TEST(EndpointVectors, EndpointBlobsBothWays) {
  for (const VectorFile& v : VectorsOfKind("endpoint")) {
    SCOPED_TRACE(v.name);
    const std::vector<uint8_t> blob = v.Bytes("hex");
    const std::optional<EndpointRecord> parsed = endpoint::ParseEndpointBlob(blob);
    // Invalid vectors must be refused as surely as valid ones are read. ASSERT ends the whole
    // test, so the vectors after a mismatch are not checked.
    ASSERT_EQ(parsed.has_value(), v.Number("valid") == 1);
    if (!parsed) continue;
    const EndpointRecord expected = ExpectedEndpoint(v);
    EXPECT_EQ(*parsed, expected);
    // Different bytes can read as the same record, so only vectors marked canonical are expected
    // back byte for byte. The writer gets the reference's fields, not the parsed ones, so a reader
    // error cannot cancel out a writer error.
    if (v.Number("canonical") == 1) {
      std::vector<uint8_t> written;
      ASSERT_TRUE(endpoint::SerializeEndpointBlob(expected, &written));
      EXPECT_EQ(written, blob);
    }
  }
}

// The same two-way check for accept records, which have just a host, port and protocol.
TEST(EndpointVectors, AcceptBlobsBothWays) {
  for (const VectorFile& v : VectorsOfKind("accept")) {
    SCOPED_TRACE(v.name);
    const std::vector<uint8_t> blob = v.Bytes("hex");
    const std::optional<AcceptRecord> parsed = endpoint::ParseAcceptBlob(blob);
    ASSERT_EQ(parsed.has_value(), v.Number("valid") == 1);
    if (!parsed) continue;
    EXPECT_EQ(*parsed, ExpectedAccept(v));
    if (v.Number("canonical") == 1) {
      std::vector<uint8_t> written;
      ASSERT_TRUE(endpoint::SerializeAcceptBlob(ExpectedAccept(v), &written));
      EXPECT_EQ(written, blob);
    }
  }
}

TEST(EndpointVectors, ListBlobsBothWays) {
  for (const VectorFile& v : VectorsOfKind("list")) {
    SCOPED_TRACE(v.name);
    const std::vector<uint8_t> blob = v.Bytes("hex");
    const std::vector<std::vector<uint8_t>> expected = v.AllBytes("record");
    // Spans own no bytes, so blob has to outlive records.
    std::vector<std::span<const uint8_t>> records;
    const bool complete = endpoint::ParseEndpointListBlob(blob, &records);
    // A list that breaks off early returns false but still hands out the records found before the
    // break, so count and contents are compared in both cases.
    EXPECT_EQ(complete, v.Number("valid") == 1 && v.Number("complete") == 1);
    ASSERT_EQ(records.size(), expected.size());
    for (size_t i = 0; i < records.size(); ++i) {
      EXPECT_EQ(std::vector<uint8_t>(records[i].begin(), records[i].end()), expected[i]);
    }
    if (v.Number("canonical") == 1) {
      std::vector<uint8_t> written;
      ASSERT_TRUE(endpoint::BuildEndpointListBlob(expected, &written));
      EXPECT_EQ(written, blob);
    }
  }
}

// Adds nothing to the store fixture; it only gives the import test its own suite name.
class EndpointVectorImport : public testing::ConfigStoreTest {};

TEST_F(EndpointVectorImport, ImportAppendsWhatTheReferenceFinds) {
  int index = 0;
  for (const VectorFile& v : VectorsOfKind("list")) {
    SCOPED_TRACE(v.name);
    const bool connect = v.Get("import") == "connect";
    // A fresh list name for each vector makes the counts start at 0, so they equal what this one
    // import added.
    const std::string name = "vector:" + std::to_string(++index);
    EndpointList list(name.c_str(), ConfigKey::kCurrentUser);
    EXPECT_EQ(list.ImportBlob(connect ? 1 : 0, v.Bytes("hex")), v.Number("import_ok") == 1);
    // Checked even when the import is expected to report failure, because entries may have been
    // added before it gave up.
    EXPECT_EQ(connect ? list.ConnectCount() : list.AcceptCount(), v.Number("imported"));
  }
}

}  // namespace
}  // namespace morvelta
