// The broker's side of the service's configuration: what the control connection pushes to a
// client ("SetProps", "UpdateConfiguration" from either service, "RedirectTo"), the pushed
// bodies against the reference script's, the report of the clients' own configuration, and
// the server properties as the login check reads them.

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "engine/core/message/message_container.h"
#include "engine/net/transport/transport_envelope.h"
#include "tests/support/proxies/temp_dir.h"
#include "tests/tools/broker/broker_fixture.h"
#include "tools/broker/net_config_control.h"
#include "tools/broker/net_config_service.h"

namespace kxbroker::test {
namespace {

using kx::testing::BrokerWord;

// The client that receives the pushes; it has to be connected, since a push to an unknown endpoint
// is refused.
constexpr char kBob[] = "(**):42";

// A one-line hex file of the session's vectors; empty when missing.
std::vector<uint8_t> SessionVector(const std::string& name) {
  // The path starts at the source tree, so the working directory of the test run does not matter.
  std::ifstream file(std::string(KX_SOURCE_DIR) + "/tests/vectors/session/" + name + ".hex");
  std::string hex;
  // Reads up to the first white space, and leaves the text empty when the file did not open.
  file >> hex;
  std::vector<uint8_t> out;
  // Two digits make a byte: "4a0f" gives 0x4A, 0x0F, and an odd last digit is dropped. Written as
  // i + 1 < size(), the test also holds for an empty text, where size() - 1 would wrap around.
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return out;
}

std::vector<uint8_t> Serialized(const morvelta::MessageContainer& body) {
  std::vector<uint8_t> bytes;
  // EXPECT, as the function has a result; a failed Serialize is recorded and the test goes on with
  // whatever bytes there are.
  EXPECT_TRUE(body.Serialize(bytes));
  return bytes;
}

class BrokerNetConfigTest : public BrokerTest {
 protected:
  void SetUp() override {
    kx::testing::TestBrokerOptions options;
    // ControlPushes reads the pushes one by one and ends on a silent link, which keepalives would
    // disturb.
    options.keepalives = false;
    ASSERT_NO_FATAL_FAILURE(StartBroker(options));
  }

  kx::testing::TempDir dir_{"kx-broker-net-config"};
};

// Compares whole serialized bodies, so the order of the fields counts as well as their values.
TEST(NetConfigPushBodiesTest, MatchTheReferenceBodies) {
  morvelta::MessageContainer update;
  // One entry with two comma-separated ways and one with a single way, to cover both forms.
  ASSERT_TRUE(BuildUpdateConfigurationBody(
      {{"TEST:1", "127.0.0.1:6001,127.0.0.2:6011"}, {"TEST:2", "127.0.0.1:6002"}}, update));
  const std::vector<uint8_t> update_vector = SessionVector("update_configuration_broker");
  // A missing vector file reads as empty; stopping here tells that apart from a wrong body.
  ASSERT_FALSE(update_vector.empty());
  EXPECT_EQ(Serialized(update), update_vector);

  struct Redirect {
    const char* vector;
    const char* id;
    const char* ways;
  };
  for (const Redirect& r : {Redirect{"redirect_to", "TEST:3", "127.0.0.1:7001"},
                            Redirect{"redirect_to_other_server", "ABCD:1", "127.0.0.1:7002"}}) {
    SCOPED_TRACE(r.vector);
    morvelta::MessageContainer redirect;
    ASSERT_TRUE(BuildRedirectToBody(r.id, r.ways, redirect));
    const std::vector<uint8_t> redirect_vector = SessionVector(r.vector);
    ASSERT_FALSE(redirect_vector.empty());
    EXPECT_EQ(Serialized(redirect), redirect_vector);
  }

  // The ports 0 and 65536 lie just outside the valid range of 1 to 65535. The last text has a good
  // first way, but its trailing comma leaves an empty second one, and that spoils the whole list.
  for (const char* bad :
       {"", "127.0.0.1", "127.0.0.1:0", "127.0.0.1:65536", ":80", "h:8x", "127.0.0.1:80,"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(BuildWaysBlob(bad).has_value());
  }
  EXPECT_TRUE(BuildWaysBlob("damaged").has_value());
}

// The login check reads the server properties the control connection loaded.
TEST(NetConfigServiceTest, PropertiesAsTheLoginReadsThem) {
  kx::testing::TempDir dir("kx-net-props");
  const std::string path = dir.path() + "/props.json";
  std::ofstream(path, std::ios::binary) << R"({"authentication_method": "1", "skin_url": ""})";
  NetConfigService service;
  // Before a file is loaded there are no properties, so the values below can only come from it.
  EXPECT_FALSE(service.Property("authentication_method").has_value());
  // Execute takes the command already split into words, so the path needs no BrokerWord here.
  const auto answer = service.Execute({"net-props", path});
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(*answer, (std::vector<std::string>{"ok props=2"}));
  // Comparing an optional with a value is true only if it holds one, so this also fails on a
  // missing property.
  EXPECT_EQ(service.Property("authentication_method"), "1");
  // An empty value is still a property: it counts in "props=2" and differs from the unknown name
  // below, which gives no value.
  EXPECT_EQ(service.Property("skin_url"), "");
  EXPECT_FALSE(service.Property("other").has_value());
}

TEST_F(BrokerNetConfigTest, ControlPushes) {
  Links bob = OpenBoth(kBob);
  const std::string props = dir_.path() + "/props.json";
  std::ofstream(props, std::ios::binary) << R"({"authentication_method": "1", "lang_url": "x"})";
  ASSERT_TRUE(broker_->Do("net-push " + BrokerWord(kBob) + " setprops " + BrokerWord(props)));
  auto got = ReadOne(bob);
  // A push is a request of the broker's own, not a reply to something the client sent.
  EXPECT_EQ(got->envelope.GetKind(), morvelta::kEnvelopeKindRequest);
  EXPECT_EQ(got->envelope.GetSourceEndpoint(), kBrokerName);
  EXPECT_EQ(got->envelope.GetSourceService(), "NET_CONFIG");
  EXPECT_EQ(got->envelope.GetDestinationService(), "NET_CONFIG");
  EXPECT_STREQ(got->body.GetString("Method"), "SetProps");
  EXPECT_STREQ(got->body.GetString("authentication_method"), "1");
  EXPECT_STREQ(got->body.GetString("lang_url"), "x");

  // The word after "update" becomes the source service, while the destination stays NET_CONFIG.
  // The rest is read in pairs of an id and its ways.
  ASSERT_TRUE(broker_->Do("net-push " + BrokerWord(kBob) +
                          " update CLUSTER TEST:1 127.0.0.1:6001 TEST:2 127.0.0.1:6002"));
  got = ReadOne(bob);
  EXPECT_EQ(got->envelope.GetSourceService(), "CLUSTER");
  EXPECT_EQ(got->envelope.GetDestinationService(), "NET_CONFIG");
  // "Name" and "EpConfig" occur once for each endpoint, and a lookup by name could not show both,
  // so the keys are compared as a list in their order.
  EXPECT_EQ(got->keys,
            (std::vector<std::string>{"Method", "Name", "EpConfig", "Name", "EpConfig"}));

  // "from=" replaces the broker's name as the source endpoint; the source service stays
  // NET_CONFIG, as in the first push.
  ASSERT_TRUE(
      broker_->Do("net-push " + BrokerWord(kBob) + " from=TEST:7 redirect ABCD:1 127.0.0.1:7001"));
  got = ReadOne(bob);
  EXPECT_EQ(got->envelope.GetSourceEndpoint(), "TEST:7");
  EXPECT_EQ(got->envelope.GetSourceService(), "NET_CONFIG");
  EXPECT_STREQ(got->body.GetString("Method"), "RedirectTo");
  EXPECT_STREQ(got->body.GetString("Name"), "ABCD:1");

  const std::string bob_word = BrokerWord(kBob);
  // The commands fail in turn on a missing kind, an unknown kind, a missing file word, an id
  // without ways, ways without a port, an unknown endpoint and an unreadable file. The one plain
  // literal is wrapped in std::string because all elements of the list must have the same type.
  for (const std::string& refused :
       {"net-push " + bob_word, "net-push " + bob_word + " shout",
        "net-push " + bob_word + " setprops", "net-push " + bob_word + " update CLUSTER TEST:1",
        "net-push " + bob_word + " redirect ABCD:1",
        "net-push " + bob_word + " redirect ABCD:1 nowhere",
        std::string("net-push nobody redirect ABCD:1 h:1"),
        "net-push " + bob_word + " setprops " + BrokerWord(dir_.path() + "/missing.json")}) {
    SCOPED_TRACE(refused);
    EXPECT_FALSE(broker_->Do(refused));
  }
  // One wait after the loop covers all the refused commands: a push sent by one of them would
  // still be waiting on the link.
  EXPECT_TRUE(bob.read.Quiet(100));
}

// What a client says of itself in "UpdateConfiguration", as the control report gives it.
TEST_F(BrokerNetConfigTest, ReportsTheClientsConfiguration) {
  Links alice = OpenBoth(kClientName);
  const std::vector<uint8_t> body = SessionVector("update_configuration_client");
  ASSERT_FALSE(body.empty());
  // The envelope is built by hand because the body is the vector's raw bytes; the source tag is
  // empty.
  morvelta::EnvelopeAddress address{kClientName, "NET_CONFIG", "", kBrokerName, "NET_CONFIG"};
  morvelta::TransportEnvelope request;
  ASSERT_TRUE(request.Build(true, 5, address, 20000, body));
  ASSERT_TRUE(alice.write.Send(request.TakeBuffer()));
  // The answer is awaited before the report is asked for, so that the broker has handled the
  // update by then.
  EXPECT_STREQ(ReadOne(alice)->body.GetString("Method"), "ConfigurationUpdated");
  // Exactly one line is expected, since one client sent its configuration. The values hold spaces
  // and semicolons, so they are compared in the form BrokerWord gives them.
  EXPECT_EQ(
      broker_->Command("net-configs"),
      (std::vector<std::string>{"config endpoint=" + BrokerWord(kClientName) +
                                " first=ClientVersion version=" + BrokerWord("4.2.1 (build 77)") +
                                " name=" + BrokerWord("Morvelta Test") +
                                " system=" + BrokerWord("Debian GNU/Linux 12; 8 CPUs; 16 GiB") +
                                " ipconfig=" + BrokerWord("127.0.0.1:4443,192.168.17.5:4443")}));
}

}  // namespace
}  // namespace kxbroker::test
