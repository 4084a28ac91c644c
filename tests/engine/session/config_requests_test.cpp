// What the session tells the service about itself and how the server's properties steer it:
// the configuration requests against the reference script's bodies (both ways), the
// configuration sent after a login, the login password's form under "authentication_method",
// and the network wizard taking the link down and bringing it back.

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/endpoint/accept_endpoint.h"
#include "engine/core/endpoint/endpoint_blob.h"
#include "engine/core/endpoint/endpoint_list_blob.h"
#include "engine/core/process/process_settings.h"
#include "engine/core/servers/proxy_settings.h"
#include "engine/session/config_messages.h"
#include "engine/session/presence_constants.h"
#include "engine/session/server_config.h"
#include "engine/session/session_constants.h"
#include "engine/session/session_results.h"
#include "tests/engine/core/message/container_test_support.h"
#include "tests/engine/session/session_fixture.h"
#include "tests/engine/session/session_vector_files.h"

namespace morvelta::testing {
namespace {

// The application name, version and system text are also part of the reference bodies, so changing
// one here breaks the comparison with the ".hex" files. The application name is what travels under
// the broker name key.
constexpr char kAppName[] = "Morvelta Test";
constexpr char kClientVersion[] = "4.2.1 (build 77)";
constexpr char kSystemText[] = "Debian GNU/Linux 12; 8 CPUs; 16 GiB";
constexpr char kKey[] = "K3Y-0123456789";

// The process's application name and version for one test, as the program gave them.
class ProcessNames {
 public:
  // The old values are copied in the initialisers, before the body overwrites them.
  // ProcessSettings is one instance for the whole process, so nothing else would remember them.
  ProcessNames(const char* app, const char* version)
      : app_(ProcessSettings::Instance().app_name()),
        version_(ProcessSettings::Instance().client_version()) {
    ProcessSettings::Instance().SetAppName(app);
    ProcessSettings::Instance().SetClientVersion(version);
  }
  // Puts the saved values back, even when a fatal assertion leaves the test early; otherwise the
  // tests that run later would see these names.
  ~ProcessNames() {
    ProcessSettings::Instance().SetAppName(app_.c_str());
    ProcessSettings::Instance().SetClientVersion(version_.c_str());
  }

 private:
  std::string app_;
  std::string version_;
};

std::vector<std::string> KeysOf(const MessageContainer& body) {
  MessageContainer copy;
  std::vector<std::string> keys;
  // Walking a container moves its cursor, which a const body does not allow, so the walk is done
  // on a copy. A failed copy gives no keys, and the caller's comparison then fails.
  if (!body.CopyTo(copy)) return keys;
  for (copy.Rewind(); copy.Next();) keys.emplace_back(copy.CurrentName());
  return keys;
}

// The ways of every "IPConfig", as host:port.
std::vector<std::string> IpConfigWays(MessageContainer& body) {
  std::vector<std::string> ways;
  // The entries are walked one by one because the same key occurs once for each address. The walk
  // leaves the cursor of the caller's body at its end.
  for (body.Rewind(); body.Next();) {
    if (std::strcmp(body.CurrentName(), kKeyIPConfig) != 0) continue;
    uint32_t length = 0;
    const uint8_t* blob = body.CurrentBinary(length);
    const auto record = endpoint::ParseAcceptBlob({blob, length});
    // A blob that does not parse keeps its place in the list as "?", so the count and the order of
    // the others stay right.
    ways.push_back(record ? record->host + ":" + std::to_string(record->port) : "?");
  }
  return ways;
}

// A list blob of these ways, as a broker pushes it.
std::vector<uint8_t> WaysBlob(const std::vector<Endpoint>& ways) {
  std::vector<std::vector<uint8_t>> records;
  for (const Endpoint& way : ways) {
    // Each way is turned into its own record first, and the list blob then wraps the finished
    // records in the given order.
    std::vector<uint8_t> record;
    EXPECT_TRUE(endpoint::SerializeEndpointBlob(*way.record(), &record));
    records.push_back(std::move(record));
  }
  std::vector<uint8_t> blob;
  EXPECT_TRUE(endpoint::BuildEndpointListBlob(records, &blob));
  return blob;
}

// The proxy port 1080 differs on purpose from the 1081 of the user's proxy further down, so a test
// can tell whose proxy ended up on a way.
Endpoint ThroughSocks(const char* host, uint16_t port) {
  return Endpoint(host, port, "Socks", "127.0.0.1", 1080, nullptr, nullptr, 5, nullptr, 0, nullptr,
                  nullptr);
}

std::vector<uint8_t> UpdateBody(const std::vector<std::pair<std::string, Endpoint>>& lists) {
  std::vector<BodyEntry> entries = {{kKeyMethod, std::string(kMethodUpdateConfiguration)}};
  // Each broker name is directly followed by its list. For two brokers the body reads method,
  // name, list, name, list.
  for (const auto& [name, way] : lists) {
    entries.push_back({kKeyBrokerName, name});
    entries.push_back({kKeyEpConfig, WaysBlob({way})});
  }
  return Body(entries);
}

std::vector<uint8_t> RedirectBody(const std::string& name, const Endpoint& way) {
  return Body({{kKeyMethod, std::string(kMethodRedirectTo)},
               {kKeyBrokerName, name},
               {kKeyEpConfig, WaysBlob({way})}});
}

// config_lists.cases: the lines of one body, each without the body's name.
std::vector<std::vector<std::string>> CasesOf(const std::string& body) {
  std::vector<std::vector<std::string>> out;
  for (const auto& fields : test::ReadFields(test::SessionVectorDir() + "config_lists.cases")) {
    // The whole first field must match, so asking for "redirect_to" does not also return the line
    // of "redirect_to_other_server". The name is dropped: "redirect_to A:1 h:5" gives {"A:1",
    // "h:5"}. A body without lines gives an empty result, which the callers check by its size.
    if (!fields.empty() && fields[0] == body) out.emplace_back(fields.begin() + 1, fields.end());
  }
  return out;
}

// Each test starts with a session that has switched to its server and been told it is alive. What
// the start itself reported and sent is cleared, so the tests count only their own traffic. The
// helpers build on that: they deliver pushes to the network configuration service and pick out the
// single request a step should have sent.
class ConfigRequestsTest : public SessionTest {
 protected:
  void SetUp() override {
    SessionTest::SetUp();
    MakeSession();
    ASSERT_EQ(SwitchTo(), 0);
    session_->PostStatus(kResultAlive, 0);
    host_.Clear();
    transport_.Clear();
  }

  // The own endpoint registered as TEST:500 with a key, and connected under that name.
  void Register() {
    {
      ServerState state;
      state.key = kKey;
      std::string name = "TEST:500";
      std::string id = kServerId;
      // Stores the name and key under the server; the session is not touched by this. It shows the
      // new endpoint name only after the SwitchTo that follows, which is why that comes second.
      LoadServerConfig(state, name, &id, random_);
    }
    ASSERT_EQ(SwitchTo(), 0);
    ASSERT_EQ(session_->endpoint_name(), "TEST:500");
    transport_.Clear();
    host_.Clear();
  }

  void DeliverNetConfig(const std::vector<uint8_t>& body) {
    Deliver(kMsgNetConfig, kEnvelopeKindRequest, body, kServiceNetConfig);
  }

  // Delivers the properties as one request, the method entry first. The check of the last code
  // stops a test whose properties were not taken. A fatal failure only leaves this helper, so
  // callers wrap it in ASSERT_NO_FATAL_FAILURE.
  void HoldProperties(const std::vector<BodyEntry>& properties) {
    std::vector<BodyEntry> all = {{kKeyMethod, std::string(kMethodSetProps)}};
    all.insert(all.end(), properties.begin(), properties.end());
    DeliverNetConfig(Body(all));
    ASSERT_EQ(session_->last_code(), static_cast<uint32_t>(KXE_SERVER_PROPERTIES));
  }

  // The "Password" of the one "LoginUser" sent.
  std::optional<std::string> SentPassword() {
    const auto sent = transport_.SentWithMethod(kMethodLoginUser);
    EXPECT_EQ(sent.size(), 1u);
    if (sent.size() != 1) return std::nullopt;
    MessageContainer body;
    EXPECT_TRUE(body.Deserialize(sent[0].body));
    uint32_t length = 0;
    const uint8_t* password = body.GetBinary(kKeyPassword, length);
    if (password == nullptr) return std::nullopt;
    // Built with its length, so the bytes are taken as they are and a zero byte would not cut them
    // short.
    return std::string(reinterpret_cast<const char*>(password), length);
  }

  // Besides finding the one request, this checks its envelope: the service, the home broker as
  // destination, no tag and the usual time to live. An empty body is returned when the count is
  // wrong.
  std::vector<uint8_t> OneSentBody(const char* method) {
    const auto sent = transport_.SentWithMethod(method);
    EXPECT_EQ(sent.size(), 1u);
    if (sent.size() != 1) return {};
    EXPECT_EQ(sent[0].service, kServiceNetConfig);
    EXPECT_EQ(sent[0].destination, session_->server().home_broker);
    EXPECT_EQ(sent[0].tag, "");
    EXPECT_EQ(sent[0].time_to_live_ms, kRequestTimeToLiveMs);
    return sent[0].body;
  }
};

// The client's requests are built byte for byte as the reference script writes them.
TEST_F(ConfigRequestsTest, RequestsMatchTheReferenceBodies) {
  ASSERT_FALSE(test::SessionVectorDir().empty()) << "source tree unknown";
  // Stays alive until the end of the test, since the requests built below read the process's
  // names.
  const ProcessNames names(kAppName, kClientVersion);
  ASSERT_NO_FATAL_FAILURE(Register());
  struct Case {
    const char* name;
    const char* property;  // null: GetAppProps
    const char* value;
  };
  // The texts are chosen for their form: a run of blanks, a two-byte UTF-8 character and a final
  // line feed must all reach the body unchanged, and an empty value must still be sent.
  const Case cases[] = {
      {"get_app_props", nullptr, nullptr},
      {"set_props_value", "Hardware Config", "Video Capture:   Cam\xC3\xA9ra\n"},
      {"set_props_empty", "Audio Capture", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Two of the cases use the same method, and OneSentBody accepts only one request of it.
    transport_.Clear();
    if (c.property == nullptr) {
      session_->SendGetAppProps();
    } else {
      EXPECT_EQ(session_->SetProps(c.property, c.value), 0);
    }
    const std::vector<uint8_t> expected =
        test::ReadHexFile(test::SessionVectorDir() + c.name + ".hex");
    // A missing vector reads as empty, and so does a request that was not sent; without this check
    // the two would compare as equal.
    ASSERT_FALSE(expected.empty());
    const std::vector<uint8_t> sent =
        OneSentBody(c.property == nullptr ? kMethodGetAppProps : kMethodSetProps);
    EXPECT_EQ(test::ToHex(sent), test::ToHex(expected));
  }

  // "UpdateConfiguration": built from the same fields, and read back into them.
  const auto cases_client = CasesOf("update_configuration_client");
  ASSERT_EQ(cases_client.size(), 1u);
  std::vector<EndpointRecord> addresses;
  for (const std::string& way : cases_client[0]) {
    EndpointRecord record;
    record.valid = true;
    record.host = way.substr(0, way.rfind(':'));
    record.port = static_cast<uint16_t>(std::stoi(way.substr(way.rfind(':') + 1)));
    record.protocol = kTcpProtocol;
    addresses.push_back(record);
  }
  // Addresses that cannot be a way in are left out.
  EndpointRecord invalid;
  // Put in second place instead of last, so leaving it out must not disturb the ways that come
  // after it.
  addresses.insert(addresses.begin() + 1, invalid);
  MessageContainer built;
  ASSERT_TRUE(BuildUpdateConfiguration(kClientVersion, kAppName, kSystemText, addresses, built));
  std::vector<uint8_t> bytes;
  ASSERT_TRUE(built.Serialize(bytes));
  const std::vector<uint8_t> expected =
      test::ReadHexFile(test::SessionVectorDir() + "update_configuration_client.hex");
  EXPECT_EQ(test::ToHex(bytes), test::ToHex(expected));
  MessageContainer read;
  // Reads the reference bytes, not the ones just built, so an error made alike in building and
  // reading cannot hide.
  ASSERT_TRUE(read.Deserialize(expected));
  EXPECT_EQ(KeysOf(read).front(), kKeyClientVersion);
  EXPECT_STREQ(read.GetString(kKeyClientVersion), kClientVersion);
  EXPECT_STREQ(read.GetString(kKeyMethod), kMethodUpdateConfiguration);
  EXPECT_STREQ(read.GetString(kKeyBrokerName), kAppName);
  EXPECT_STREQ(read.GetString(kKeySystemConfiguration), kSystemText);
  EXPECT_EQ(IpConfigWays(read), cases_client[0]);
}

// The broker's pushes of the reference script, read by the handler: the lists it stores.
TEST_F(ConfigRequestsTest, PushedBodiesOfTheReferenceAreStored) {
  ASSERT_FALSE(test::SessionVectorDir().empty()) << "source tree unknown";
  // One pushed body carries lists for two brokers, and both have to be stored.
  const auto lists = CasesOf("update_configuration_broker");
  ASSERT_EQ(lists.size(), 2u);
  DeliverNetConfig(test::ReadHexFile(test::SessionVectorDir() + "update_configuration_broker.hex"));
  EXPECT_EQ(session_->last_code(), kResultConfigurationHandled);
  for (const auto& list : lists) {
    SCOPED_TRACE(list[0]);
    // The first field is the broker the list is for; the rest are its ways in stored order.
    EXPECT_EQ(Routes(list[0].c_str()), std::vector<std::string>(list.begin() + 1, list.end()));
  }

  const auto redirect = CasesOf("redirect_to");
  ASSERT_EQ(redirect.size(), 1u);
  // The fixture has already started the transport, so the checks compare with this count instead
  // of a fixed number.
  const int starts = transport_.StartCount();
  // Another server's broker is not followed.
  const auto other = CasesOf("redirect_to_other_server");
  ASSERT_EQ(other.size(), 1u);
  // This comes before the redirect that is followed, because the home broker is still the first
  // one here and any change to it would show.
  DeliverNetConfig(test::ReadHexFile(test::SessionVectorDir() + "redirect_to_other_server.hex"));
  EXPECT_EQ(session_->server().home_broker, kServerId);
  EXPECT_TRUE(Routes(other[0][0].c_str()).empty());
  EXPECT_EQ(transport_.StartCount(), starts);
  DeliverNetConfig(test::ReadHexFile(test::SessionVectorDir() + "redirect_to.hex"));
  EXPECT_EQ(session_->last_code(), kResultConfigurationHandled);
  EXPECT_EQ(session_->server().home_broker, redirect[0][0]);
  EXPECT_EQ(Routes(redirect[0][0].c_str()),
            std::vector<std::string>(redirect[0].begin() + 1, redirect[0].end()));
  // Following a redirect means exactly one new connection.
  EXPECT_EQ(transport_.StartCount(), starts + 1);
}

// A broker speaks for the brokers of its own server only: lists and redirects naming any other
// endpoint are dropped without a trace in the store, and nothing connects anywhere.
TEST_F(ConfigRequestsTest, ListsAndRedirectsForAnotherServerChangeNothing) {
  // Another server the user was on: its broker's way, its endpoint name and key.
  Seed("ABCD:1", {Direct("127.0.0.1", 9001)});
  // The other server gets a complete set of stored values, so a push that was wrongly accepted
  // would have something to overwrite.
  const std::string other_server = std::string(config::kKeyServers) + "\\ABCD";
  WriteText(other_server.c_str(), config::kHomeBroker, "ABCD:1");
  WriteText(other_server.c_str(), config::kEndpoint, "ABCD:500");
  WriteText(other_server.c_str(), config::kEndpointKey, "0123456789ABCDEF0123456789ABCDEF");
  const Endpoint elsewhere = Direct("127.0.0.9", 6666);
  struct Case {
    const char* name;
    std::vector<uint8_t> body;
    const char* service;
  };
  // The names cover a stored broker, a new one, the code in lower case, and names without a
  // number. "TEST" belongs to the last group: it is the own server's code, but not a broker of it.
  const Case cases[] = {
      {"a list for another server's broker", UpdateBody({{"ABCD:1", elsewhere}}),
       kServiceNetConfig},
      {"the same from CLUSTER", UpdateBody({{"ABCD:1", elsewhere}}), kServiceCluster},
      {"a list for a new broker of another server", UpdateBody({{"ABCD:2", elsewhere}}),
       kServiceNetConfig},
      {"its code in other letters", UpdateBody({{"abcd:1", elsewhere}}), kServiceNetConfig},
      {"a list for a name that is no broker's", UpdateBody({{"relay-7", elsewhere}}),
       kServiceNetConfig},
      {"a redirect to another server's broker", RedirectBody("ABCD:1", elsewhere),
       kServiceNetConfig},
      {"a redirect to a name that is no broker's", RedirectBody("TEST", elsewhere),
       kServiceNetConfig},
  };
  const std::string stored = Sqlite3(".dump");
  // Shows that the dump really holds the seeded rows; two empty dumps would also be equal in the
  // loop below.
  ASSERT_TRUE(DumpHolds("ABCD:500"));
  const int starts = transport_.StartCount();
  const std::string credential = transport_.Credential();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Nothing is reset between the cases. Each must leave the store as it was, so the values taken
    // before the loop stay valid for all of them.
    Deliver(kMsgNetConfig, kEnvelopeKindRequest, c.body, c.service);
    EXPECT_EQ(Sqlite3(".dump"), stored);
    EXPECT_EQ(transport_.StartCount(), starts);
    EXPECT_EQ(transport_.Credential(), credential);
    EXPECT_EQ(session_->server().code, "TEST");
    EXPECT_EQ(session_->server().home_broker, kServerId);
  }

  // In one body with a list of the own server's: that one alone is taken.
  Deliver(kMsgNetConfig, kEnvelopeKindRequest,
          UpdateBody({{"ABCD:1", elsewhere}, {"TEST:2", Direct("127.0.0.1", 6002)}}),
          kServiceNetConfig);
  // The refused list does not spoil its neighbour in the same body: TEST:2 is stored, while ABCD:1
  // keeps port 9001 and does not take 6666.
  EXPECT_EQ(Routes("TEST:2"), std::vector<std::string>{"127.0.0.1:6002"});
  EXPECT_EQ(Routes("ABCD:1"), std::vector<std::string>{"127.0.0.1:9001"});
  EXPECT_EQ(ReadText(other_server.c_str(), config::kEndpoint), "ABCD:500");
}

// Pushed and redirected ways reach their brokers as the user chose: directly in mode 0, through
// the user's proxy in mode 1, whatever the broker wrote into them.
TEST_F(ConfigRequestsTest, PushedWaysTakeTheUsersNetworkMode) {
  // Type 2 is expected to come out as a "Socks" way of version 5. The proxy set holds pointers to
  // these variables, so they have to exist for as long as it is used.
  int type = 2;
  char host[] = "127.0.0.1";
  uint16_t port = 1081;
  char user[] = "";
  char password[] = "";
  const KXProxySet proxy{&type, host, &port, user, password};
  ASSERT_EQ(SetProxySet(&proxy), 0);
  EndpointRecord direct;
  direct.valid = true;
  direct.protocol = "Tcp";
  EndpointRecord socks = direct;
  socks.protocol = "Socks";
  socks.socks_host = "127.0.0.1";
  socks.socks_port = 1081;
  socks.socks_version = 5;
  // Takes the record by value, so the two patterns stay as they are while each expectation gets
  // its own port.
  const auto at = [](EndpointRecord record, uint16_t way_port) {
    record.host = "127.0.0.1";
    record.port = way_port;
    return record;
  };
  struct Case {
    const char* name;
    int mode;
    bool redirect;
    Endpoint pushed;
    const EndpointRecord& expected;
  };
  // Each mode is tried with a list and with a redirect. In mode 0 the pushed way brings a proxy
  // that must disappear; in mode 1 it brings none and must receive the user's.
  const Case cases[] = {
      {"direct: the broker's proxy goes", 0, false, ThroughSocks("127.0.0.1", 6002), direct},
      {"the user's proxy on a direct way", 1, false, Direct("127.0.0.1", 6002), socks},
      {"a redirect, direct", 0, true, ThroughSocks("127.0.0.1", 6002), direct},
      {"a redirect, the user's proxy", 1, true, Direct("127.0.0.1", 6002), socks},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The mode is written before the switch, so the session runs under it when the push arrives.
    WriteNumber(config::kKeyCurrentConfiguration, config::kNetworkMode, c.mode);
    ASSERT_EQ(SwitchTo(), 0);
    const char* broker = c.redirect ? "TEST:3" : "TEST:2";
    Deliver(kMsgNetConfig, kEnvelopeKindRequest,
            c.redirect ? RedirectBody(broker, c.pushed) : UpdateBody({{broker, c.pushed}}),
            kServiceNetConfig);
    EXPECT_EQ(session_->last_code(), kResultConfigurationHandled);
    EXPECT_EQ(session_->server().home_broker, c.redirect ? broker : kServerId);
    // TEST:2 and TEST:3 are each pushed twice, first for mode 0 and then for mode 1. A single
    // record here means that the new list replaced the old one and was not added to it.
    EXPECT_EQ(Records(broker), std::vector<EndpointRecord>{at(c.expected, 6002)});
    // Every other stored way follows the mode too.
    EXPECT_EQ(Records(kServerId), std::vector<EndpointRecord>{at(c.expected, 5050)});
  }
}

// The start puts the stored mode on the ways stored before it.
TEST_F(ConfigRequestsTest, StartPutsTheUsersNetworkModeOnStoredWays) {
  // Type 0 is expected to give an "HttpTnl" way, in contrast to the "Socks" of type 2 above.
  int type = 0;
  char host[] = "127.0.0.1";
  uint16_t port = 3128;
  char user[] = "";
  char password[] = "";
  const KXProxySet proxy{&type, host, &port, user, password};
  ASSERT_EQ(SetProxySet(&proxy), 0);
  WriteNumber(config::kKeyCurrentConfiguration, config::kNetworkMode, 1);
  // Stored with a proxy of another kind, so the start has to replace that proxy and not merely
  // fill in a missing one.
  Seed("TEST:2", {ThroughSocks("127.0.0.1", 6002)});
  session_.reset();
  // No SwitchTo and no push follow, so making the session must by itself have rewritten the stored
  // ways.
  MakeSession();
  EndpointRecord http;
  http.valid = true;
  http.host = "127.0.0.1";
  http.port = 5050;
  http.protocol = "HttpTnl";
  http.http_proxy = "127.0.0.1";
  http.http_proxy_port = 3128;
  EXPECT_EQ(Records(kServerId), std::vector<EndpointRecord>{http});
  // The rest of the expected record is the same for both brokers; only the port is the way's own.
  http.port = 6002;
  EXPECT_EQ(Records("TEST:2"), std::vector<EndpointRecord>{http});
}

TEST_F(ConfigRequestsTest, ConfigurationSentAfterEachLogin) {
  const ProcessNames names(kAppName, kClientVersion);
  FakeTransport::Script script;
  script.listen_addresses = {AcceptEndpoint("127.0.0.1", 4455, "TCP"),
                             AcceptEndpoint("127.0.0.2", 4456, "TCP")};
  // The script has to be in place before the switch starts the transport, so that the session
  // finds these two addresses to listen on.
  transport_.SetScript(script);
  ASSERT_EQ(SwitchTo(), 0);
  struct Case {
    int32_t result;
    bool sent;
  };
  // Only result 0 sends the configuration. The final 0 shows that it goes out again after a later
  // login, and that the refused ones in between do not prevent it.
  const Case cases[] = {{0, true}, {1, false}, {2, false}, {3, false}, {0, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.result);
    transport_.Clear();
    DeliverLoginAnswer({{kKeyResult, c.result}, {kKeyUserName, std::string("alice")}});
    const auto sent = transport_.SentWithMethod(kMethodUpdateConfiguration);
    // Zero requests are as much an expectation as one; the refused logins have nothing further to
    // check.
    ASSERT_EQ(sent.size(), c.sent ? 1u : 0u);
    if (!c.sent) continue;
    MessageContainer body;
    ASSERT_TRUE(body.Deserialize(OneSentBody(kMethodUpdateConfiguration)));
    const std::vector<std::string> keys = KeysOf(body);
    // The order of the keys is checked too, with one "IPConfig" for each of the two addresses
    // listened on.
    EXPECT_EQ(keys,
              (std::vector<std::string>{kKeyClientVersion, kKeyMethod, kKeyBrokerName,
                                        kKeySystemConfiguration, kKeyIPConfig, kKeyIPConfig}));
    EXPECT_STREQ(body.GetString(kKeyClientVersion), kClientVersion);
    EXPECT_STREQ(body.GetString(kKeyBrokerName), kAppName);
    ASSERT_NE(body.GetString(kKeySystemConfiguration), nullptr);
    // The text describes the machine the test runs on, so it can only be checked for not being
    // empty.
    EXPECT_NE(std::string(body.GetString(kKeySystemConfiguration)), "");
    EXPECT_EQ(IpConfigWays(body), (std::vector<std::string>{"127.0.0.1:4455", "127.0.0.2:4456"}));
    // The configuration goes before the address book is asked for.
    const auto all = transport_.SentRequests();
    // Guards the index below, and also requires that something follows the configuration.
    ASSERT_GE(all.size(), 2u);
    EXPECT_EQ(all[0].method, kMethodUpdateConfiguration);
  }
}

// The password travels in clear only while the server's properties say "1".
TEST_F(ConfigRequestsTest, PasswordFormFollowsTheServerProperty) {
  // A blank and a two-byte UTF-8 character show that the clear form carries the bytes unchanged.
  const std::string password = "s3cret p\xC3\xA4ss";
  struct Case {
    const char* name;
    // The optional keeps apart a server that has sent no properties and one that has sent an empty
    // value.
    std::optional<std::string> method;  // nullopt: no "SetProps" yet
    bool clear;
  };
  // Only the exact text "1" counts: "1 " and "11" start with it and still lead to the digest.
  const Case cases[] = {
      {"before any SetProps", std::nullopt, false},
      {"1", std::string("1"), true},
      {"0", std::string("0"), false},
      {"1 with a blank", std::string("1 "), false},
      {"11", std::string("11"), false},
      {"empty", std::string(""), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new session for each case, so the property held in the previous round cannot decide this
    // one.
    session_.reset();
    MakeSession();
    ASSERT_EQ(SwitchTo(), 0);
    if (c.method) {
      ASSERT_NO_FATAL_FAILURE(HoldProperties({{"authentication_method", *c.method}}));
    }
    // With a key in place the login goes out at once. Without one the session first registers its
    // endpoint, as the next test shows, and no "LoginUser" would be there to read.
    session_->mutable_server().key = kKey;
    transport_.Clear();
    ASSERT_EQ(session_->LoginUser("alice", password, false), 0);
    const std::optional<std::string> sent = SentPassword();
    ASSERT_TRUE(sent.has_value());
    if (c.clear) {
      EXPECT_EQ(*sent, password);
    } else {
      // The digest: 32 upper-case hex digits.
      EXPECT_EQ(sent->size(), 32u);
      // No position found means that every character is one of these digits.
      EXPECT_EQ(sent->find_first_not_of("0123456789ABCDEF"), std::string::npos);
    }
  }
}

// A registration reconnects under the new name; the properties of the same server stay, so the
// login that follows it goes in clear.
TEST_F(ConfigRequestsTest, FirstLoginAfterARegistrationFollowsTheProperty) {
  ASSERT_NO_FATAL_FAILURE(HoldProperties({{"authentication_method", std::string("1")}}));
  // The missing key is the precondition: it makes the LoginUser below send a registration in place
  // of the login.
  ASSERT_TRUE(session_->server().key.empty());
  ASSERT_EQ(session_->LoginUser("alice", "pw in clear", false), 0);
  ASSERT_EQ(transport_.SentWithMethod(kMethodRegisterEndpoint).size(), 1u);
  transport_.Clear();
  const int starts = transport_.StartCount();
  // The broker's reply brings the new endpoint name and, under the password key, the endpoint's
  // key.
  Deliver(kMsgEndpointReg, kEnvelopeKindReply,
          Body({{kKeyMethod, std::string(kMethodEndpointRegistered)},
                {kKeyResult, 0},
                {kKeyName, std::string("TEST:57")},
                {kKeyPassword, std::string(kKey)}}),
          kServiceEndpointReg);
  // One reconnect, after which the waiting login goes out by itself: the test does not call
  // LoginUser again. The clear password also shows that the property survived the reconnect.
  EXPECT_EQ(transport_.StartCount(), starts + 1);
  EXPECT_EQ(SentPassword(), "pw in clear");
}

TEST_F(ConfigRequestsTest, WizardTakesTheLinkDownAndBringsItBack) {
  // The wizard can only take down a link that is up, so this is made sure of first.
  ASSERT_NE(session_->status_word() & KXS_ONLINE, 0u);
  const int starts = transport_.StartCount();
  session_->SetWizard(true);
  // The bare code: no flag is left in the word.
  EXPECT_EQ(host_.Words(), (std::vector<uint32_t>{KXE_NOANSWER}));
  EXPECT_EQ(session_->status_word(), static_cast<uint32_t>(KXE_NOANSWER));
  EXPECT_FALSE(transport_.running());
  // Nothing is sent meanwhile: the keep-alive stays quiet.
  transport_.Clear();
  session_->SendKeepAlive();
  EXPECT_TRUE(transport_.SentRequests().empty());

  // Asked again while it runs: nothing more goes down.
  host_.Clear();
  // Repeating the call must not report a second time, so the host's record, just cleared, stays
  // empty.
  session_->SetWizard(true);
  EXPECT_TRUE(host_.Words().empty());

  // Leaving the wizard starts the transport once more, and the session then asks the server once
  // about the user's login status.
  session_->SetWizard(false);
  EXPECT_EQ(transport_.StartCount(), starts + 1);
  EXPECT_TRUE(transport_.running());
  EXPECT_EQ(transport_.SentWithMethod(kMethodCheckUserLoginStatus).size(), 1u);
}

}  // namespace
}  // namespace morvelta::testing
