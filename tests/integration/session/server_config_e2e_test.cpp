// The service's configuration end to end: kxclient (the engine library driven through its
// exports) against kxbroker on loopback. The server properties asked for and read back, the
// client's version and listen addresses after its login, the endpoint reports of each
// link-up and of a finished network test, broker lists pushed from "CLUSTER", a redirect to a
// second broker, lists and a redirect for another server's broker, which change nothing,
// pushed ways taking the user's network mode, the network wizard taking the link down and
// back, pushes from an endpoint that is no broker, which change nothing, and the password's
// form that the properties ask for on the first login after a registration.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "morvelta/morvelta.h"
#include "tests/integration/session/kxclient_process.h"
#include "tests/support/broker/test_broker.h"
#include "tests/support/broker/users_file.h"
#include "tests/support/proxies/free_port.h"
#include "tests/support/proxies/real_proxy.h"
#include "tests/support/proxies/temp_dir.h"
#include "tests/support/run_command.h"

namespace morvelta {
namespace {

using kx::testing::BrokerWord;
using kx::testing::IsEvent;
using kx::testing::IsEventCode;
using kx::testing::Json;
using kx::testing::KxclientProcess;
using kx::testing::TestBroker;
using kx::testing::TestBrokerOptions;

constexpr char kBrokerName[] = "TEST:1";
constexpr char kSecondBrokerName[] = "TEST:3";
constexpr char kOtherServersBrokerName[] = "ABCD:1";
constexpr char kRegisteredName[] = "TEST:500";
constexpr char kAppName[] = "Morvelta E2E";
constexpr char kClientVersion[] = "9.8.7 e2e";
constexpr char kSkinUrl[] = "http://127.0.0.1/skin/";
constexpr int kArriveMs = 20000;
constexpr int kExitMs = 20000;
// The network test runs for 8 s before it finishes.
constexpr int kNetworkTestMs = 40000;
// How long a client is watched for something that must not come.
constexpr int kQuietMs = 700;
constexpr uint32_t kOnlineNotLoggedIn = KXS_ONLINE | KXE_LOGIN_STATE;
constexpr uint32_t kOnlineLoggedIn = KXS_ONLINE | KXS_LOGGEDIN | KXE_LOGIN_STATE;
const kx::testing::TestUser kUsers[] = {{.name = "alice"}};
constexpr char kServersKey[] = "Software\\Morvelta\\Current configuration\\Servers\\";
constexpr char kEndpointsKey[] = "Software\\Morvelta\\Endpoints\\";

// Polls `done` every 50 ms until it holds or `ms` passed.
bool Eventually(const std::function<bool()>& done, int ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

// The value of `field=` in a control report line ("" when absent).
std::string Field(const std::string& line, const std::string& field) {
  const std::string key = " " + field + "=";
  const std::size_t at = line.find(key);
  if (at == std::string::npos) return {};
  const std::size_t start = at + key.size();
  return line.substr(start, line.find(' ', start) - start);
}

// A control word's text: "%XX" is the byte XX.
std::string Unescaped(const std::string& word) {
  if (word == "-") return {};
  std::string out;
  for (std::size_t i = 0; i < word.size(); ++i) {
    if (word[i] == '%' && i + 2 < word.size()) {
      out += static_cast<char>(std::stoi(word.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += word[i];
    }
  }
  return out;
}

class ServerConfigE2eTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(dir_.empty()); }

  void TearDown() override {
    if (client_) {
      EXPECT_EQ(client_->Finish(kExitMs), 0) << client_->Log();
    }
    for (auto* broker : {&broker_, &other_}) {
      if (*broker) {
        EXPECT_TRUE((*broker)->Stop()) << (*broker)->Log();
      }
    }
  }

  static std::unique_ptr<TestBroker> StartBroker(const char* name) {
    TestBrokerOptions options;
    options.name = name;
    std::string error;
    auto broker = TestBroker::Start(options, &error);
    EXPECT_NE(broker, nullptr) << error;
    return broker;
  }

  void Kxreg(const std::string& arguments) {
    const kx::testing::CommandResult result = kx::testing::RunShell(
        "'" KXREG_PROGRAM "' --file '" + dir_ + "/client/hkcu.sqlite' " + arguments);
    EXPECT_EQ(result.exit_code, 0) << arguments << "\n" << result.output;
  }
  std::string StoredText(const std::string& key, const std::string& value) {
    const kx::testing::CommandResult result =
        kx::testing::RunShell("'" KXREG_PROGRAM "' --file '" + dir_ + "/client/hkcu.sqlite' get '" +
                              key + "' '" + value + "' 2>/dev/null");
    std::string text = result.output;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
  }

  // A stored number; -1 when absent.
  int64_t StoredNumber(const std::string& key, const std::string& value) {
    const std::string text = StoredText(key, value);
    if (text.rfind("dword:", 0) != 0) return -1;
    return static_cast<int64_t>(std::stoul(text.substr(6), nullptr, 16));
  }

  std::string Dump(const std::string& key = "") {
    return kx::testing::RunShell("'" KXREG_PROGRAM "' --file '" + dir_ +
                                 "/client/hkcu.sqlite' dump '" + key + "' 2>&1")
        .output;
  }

  // kxclient started with the application's names, its server set to the broker.
  void StartClient() {
    client_ = std::make_unique<KxclientProcess>(KXCLIENT_PROGRAM, dir_ + "/client",
                                                kx::testing::PickFreeLoopbackPort());
    std::string error;
    ASSERT_TRUE(client_->Start(&error)) << error;
    ASSERT_TRUE(client_->Send("KXInterfaceGetVersion \"" + std::string(kAppName) + "\" \"" +
                              kClientVersion + "\""));
    ASSERT_TRUE(client_->WaitForReply("KXInterfaceGetVersion", kArriveMs).has_value());
    ASSERT_TRUE(client_->Send("KXInitialize @host -"));
    ASSERT_TRUE(client_->WaitForReply("KXInitialize", kArriveMs).has_value()) << client_->Log();
    ASSERT_TRUE(client_->Send("KXSetServer TEST:1 127.0.0.1 " + std::to_string(broker_->port())));
    ASSERT_TRUE(client_->WaitForReply("KXSetServer", kArriveMs).has_value());
  }

  // KXSetCurrentServer; the cursor stays before the posts of the connect.
  void Connect(uint32_t word) {
    const size_t before = client_->cursor();
    ASSERT_TRUE(client_->Send("KXSetCurrentServer TEST:1"));
    ASSERT_TRUE(client_->WaitForReply("KXSetCurrentServer", kArriveMs).has_value());
    client_->Rewind(before);
    ASSERT_TRUE(
        client_->WaitFor([word](const Json& line) { return IsEvent(line, word); }, kArriveMs))
        << client_->Log();
  }

  // The name of the one client `broker` has both links of; empty when none.
  static std::string LinkedClient(TestBroker& broker) {
    for (const auto& seen : broker.Clients()) {
      if (seen.write_link && seen.read_link) return seen.name;
    }
    return {};
  }

  Json Command(const std::string& line, const std::string& name) {
    EXPECT_TRUE(client_->Send(line));
    const auto answer = client_->WaitForReply(name, kArriveMs);
    EXPECT_TRUE(answer.has_value()) << client_->Log();
    return answer.value_or(Json::object());
  }

  // The endpoint properties the broker recorded: name -> value ("-" for none).
  std::map<std::string, std::string> Reported(const std::string& endpoint) {
    std::map<std::string, std::string> out;
    for (const std::string& line : broker_->Command("net-reported")) {
      if (Unescaped(Field(line, "endpoint")) == endpoint) {
        const std::string value = Field(line, "value");
        out[Unescaped(Field(line, "name"))] = value == "-" ? value : Unescaped(value);
      }
    }
    return out;
  }

  std::string Property(const std::string& name) {
    const Json got = Command("KXGetProperty " + BrokerWord(name), "KXGetProperty");
    return got["result"] == 0 ? got["out"]["value"].get<std::string>()
                              : "<" + got["result"].dump() + ">";
  }

  kx::testing::TempDir temp_{"kx-server-config-e2e"};
  const std::string dir_ = temp_.path();
  std::unique_ptr<TestBroker> broker_;
  std::unique_ptr<TestBroker> other_;
  std::unique_ptr<KxclientProcess> client_;
};

TEST_F(ServerConfigE2eTest, PropertiesConfigurationAndReports) {
  broker_ = StartBroker(kBrokerName);
  ASSERT_NE(broker_, nullptr);
  ASSERT_EQ(kx::testing::LoadTestUsers(*broker_, dir_, kUsers), "");
  const std::string props = dir_ + "/props.json";
  std::ofstream(props) << R"({"skin_url": ")" << kSkinUrl << R"(", "authentication_method": "0"})";
  ASSERT_TRUE(broker_->Do("net-props " + BrokerWord(props)));
  // A registered endpoint name, so that its reports are kept.
  std::filesystem::create_directories(dir_ + "/client");
  Kxreg("set '" + std::string(kServersKey) + "TEST' Endpoint sz " + kRegisteredName);
  ASSERT_TRUE(broker_->Do("login-arm * alice"));
  ASSERT_NO_FATAL_FAILURE(StartClient());
  const size_t start = client_->cursor();
  ASSERT_NO_FATAL_FAILURE(Connect(kOnlineLoggedIn));
  client_->Rewind(start);
  ASSERT_TRUE(client_->WaitFor(
      [](const Json& line) { return IsEventCode(line, KXE_SERVER_PROPERTIES); }, kArriveMs))
      << client_->Log();
  ASSERT_EQ(LinkedClient(*broker_), kRegisteredName);
  EXPECT_EQ(Property("skin_url"), kSkinUrl);
  EXPECT_EQ(Property("setup_url"), "<-2>");

  // After the login: the version first, the application's name, one way per listen address.
  std::string config;
  ASSERT_TRUE(Eventually(
      [&] {
        for (const std::string& line : broker_->Command("net-configs")) {
          if (Field(line, "endpoint") == BrokerWord(kRegisteredName)) config = line;
        }
        return !config.empty();
      },
      kArriveMs));
  EXPECT_EQ(Field(config, "first"), "ClientVersion");
  EXPECT_EQ(Unescaped(Field(config, "version")), kClientVersion);
  EXPECT_EQ(Unescaped(Field(config, "name")), kAppName);
  EXPECT_NE(Field(config, "system"), "-");
  const std::string ways = Unescaped(Field(config, "ipconfig"));
  ASSERT_FALSE(ways.empty());
  const std::string port = ":" + std::to_string(client_->listen_port());
  std::size_t count = 0;
  for (std::size_t at = 0; at < ways.size(); ++count) {
    const std::size_t comma = std::min(ways.find(',', at), ways.size());
    EXPECT_EQ(ways.substr(comma - port.size(), port.size()), port) << ways;
    at = comma + 1;
  }
  EXPECT_GE(count, 1u);

  // The link-up reports.
  std::map<std::string, std::string> reported;
  ASSERT_TRUE(Eventually(
      [&] {
        reported = Reported(kRegisteredName);
        return reported.count("Network Info") != 0;
      },
      kArriveMs))
      << broker_->Log();
  for (const char* name : {"Audio Capture", "Audio Render", "Video Capture", "Direct X"}) {
    EXPECT_EQ(reported.count(name), 1u) << name;
  }
  EXPECT_NE(reported["Network Info"].find("Broker:    TEST:1\n"), std::string::npos)
      << reported["Network Info"];

  // A finished network test is reported.
  const size_t before = client_->cursor();
  ASSERT_EQ(Command("KXBwtStart @host", "KXBwtStart")["result"], 0);
  client_->Rewind(before);
  const auto end = client_->WaitFor(
      [](const Json& line) {
        return line.contains("post") && line["message"] == "WM_KX_NETTEST" &&
               (line["lParam"] == KXT_FINISHED || line["lParam"] == KXT_FAILED);
      },
      kNetworkTestMs);
  ASSERT_TRUE(end.has_value()) << client_->Log();
  ASSERT_EQ((*end)["lParam"], KXT_FINISHED) << client_->Log();
  ASSERT_TRUE(
      Eventually([&] { return Reported(kRegisteredName).count("Network Test") != 0; }, kArriveMs));
}

TEST_F(ServerConfigE2eTest, PushedListsAndRedirect) {
  broker_ = StartBroker(kBrokerName);
  other_ = StartBroker(kSecondBrokerName);
  ASSERT_TRUE(broker_ && other_);
  ASSERT_NO_FATAL_FAILURE(StartClient());
  ASSERT_NO_FATAL_FAILURE(Connect(kOnlineNotLoggedIn));
  const std::string client = LinkedClient(*broker_);
  ASSERT_FALSE(client.empty());
  const std::string broker_way = "127.0.0.1:" + std::to_string(broker_->port());

  // From "CLUSTER": both lists stored, each with the time of its update.
  ASSERT_TRUE(broker_->Do("net-push " + BrokerWord(client) + " update CLUSTER TEST:1 " +
                          broker_way + " TEST:2 127.0.0.1:6002,127.0.0.1:6003"));
  const std::string endpoints = kEndpointsKey;
  ASSERT_TRUE(Eventually(
      [&] { return StoredNumber(endpoints + "TEST:2\\ConnectTCP2", "Port") == 6003; }, kArriveMs))
      << client_->Log() << Dump();
  EXPECT_EQ(StoredNumber(endpoints + "TEST:2\\ConnectTCP1", "Port"), 6002);
  EXPECT_EQ(StoredNumber(endpoints + "TEST:1\\ConnectTCP1", "Port"), broker_->port());
  const int64_t first = StoredNumber(std::string(kServersKey) + "TEST\\TEST:1", "LastUpdate");
  const int64_t second = StoredNumber(std::string(kServersKey) + "TEST\\TEST:2", "LastUpdate");
  EXPECT_GT(first, 1600000000);
  EXPECT_GE(second, first);

  // Pushed under another endpoint's name: neither a redirect nor properties are taken.
  const std::string other_way = "127.0.0.1:" + std::to_string(other_->port());
  const std::string props = dir_ + "/props.json";
  std::ofstream(props) << R"({"skin_url": "http://evil/"})";
  ASSERT_TRUE(broker_->Do("net-push " + BrokerWord(client) + " from=TEST:77 setprops " +
                          BrokerWord(props)));
  ASSERT_TRUE(
      broker_->Do("net-push " + BrokerWord(client) + " from=TEST:77 redirect TEST:3 " + other_way));
  std::this_thread::sleep_for(std::chrono::milliseconds(kQuietMs));
  EXPECT_EQ(Property("skin_url"), "<-2>");
  EXPECT_EQ(LinkedClient(*other_), "");
  EXPECT_EQ(LinkedClient(*broker_), client);

  // From the broker: the client moves to the second broker of its server, reaching it the way
  // the user's network mode says.
  ASSERT_TRUE(broker_->Do("net-push " + BrokerWord(client) + " redirect TEST:3 " + other_way));
  ASSERT_TRUE(Eventually([&] { return !LinkedClient(*other_).empty(); }, kArriveMs))
      << client_->Log() << other_->Log();
  EXPECT_TRUE(broker_->WaitGone(client, kArriveMs));
  EXPECT_EQ(StoredText("Software\\Morvelta\\Current configuration", "Server"), "sz:\"TEST\"");
  EXPECT_EQ(StoredText(std::string(kServersKey) + "TEST", "HomeBroker"), "sz:\"TEST:3\"");
  EXPECT_EQ(StoredText(endpoints + "TEST:3\\ConnectTCP1", "Protocol"), "sz:\"Tcp\"");
}

// A broker of one server names another server's broker, whose ways, endpoint name and key the
// client holds from an earlier stay there: in a pushed list, in one from "CLUSTER" and in a
// redirect. Nothing of that server's changes and no hello reaches the host the broker named;
// the client stays where it is.
TEST_F(ServerConfigE2eTest, ListsAndRedirectForAnotherServerAreRefused) {
  struct Case {
    const char* name;
    const char* push;  // the listener's way follows each broker id
  };
  const Case cases[] = {
      {"a pushed list", "update NET_CONFIG ABCD:1 @ ABCD:2 @"},
      {"a list from CLUSTER", "update CLUSTER ABCD:1 @"},
      {"a redirect", "redirect ABCD:1 @"},
  };
  const std::string other_server = std::string(kServersKey) + "ABCD";
  const std::string other_broker = std::string(kEndpointsKey) + kOtherServersBrokerName;
  const std::string endpoints = kEndpointsKey;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    broker_ = StartBroker(kBrokerName);
    other_ = StartBroker(kOtherServersBrokerName);
    ASSERT_TRUE(broker_ && other_);
    std::filesystem::remove_all(dir_ + "/client");
    std::filesystem::create_directories(dir_ + "/client");
    Kxreg("set '" + other_server + "' HomeBroker sz ABCD:1");
    Kxreg("set '" + other_server + "' Endpoint sz ABCD:500");
    Kxreg("set '" + other_server + "' Key sz 0123456789ABCDEF0123456789ABCDEF");
    Kxreg("set '" + other_broker + "\\ConnectTCP1' Host sz 127.0.0.1");
    Kxreg("set '" + other_broker + "\\ConnectTCP1' Port dword 9");
    Kxreg("set '" + other_broker + "\\ConnectTCP1' Protocol sz Tcp");
    ASSERT_NO_FATAL_FAILURE(StartClient());
    ASSERT_NO_FATAL_FAILURE(Connect(kOnlineNotLoggedIn));
    const std::string client = LinkedClient(*broker_);
    ASSERT_FALSE(client.empty());
    const std::string servers_before = Dump(other_server);
    const std::string ways_before = Dump(other_broker);
    ASSERT_NE(ways_before.find("127.0.0.1"), std::string::npos) << ways_before;

    std::string push = c.push;
    const std::string listener = "127.0.0.1:" + std::to_string(other_->port());
    for (std::size_t at; (at = push.find('@')) != std::string::npos;) {
      push.replace(at, 1, listener);
    }
    ASSERT_TRUE(broker_->Do("net-push " + BrokerWord(client) + " " + push));
    // A list of its own server's, pushed next, is stored once the push before it was handled.
    ASSERT_TRUE(
        broker_->Do("net-push " + BrokerWord(client) + " update NET_CONFIG TEST:2 127.0.0.1:6002"));
    EXPECT_TRUE(Eventually(
        [&] { return StoredNumber(endpoints + "TEST:2\\ConnectTCP1", "Port") == 6002; }, kArriveMs))
        << client_->Log();
    std::this_thread::sleep_for(std::chrono::milliseconds(kQuietMs));

    EXPECT_TRUE(other_->Report().hellos.empty()) << other_->Log();
    EXPECT_EQ(Dump(other_broker), ways_before);
    EXPECT_EQ(Dump(other_server), servers_before);
    EXPECT_EQ(StoredNumber(endpoints + "ABCD:2\\ConnectTCP1", "Port"), -1);
    EXPECT_EQ(StoredText("Software\\Morvelta\\Current configuration", "Server"), "sz:\"TEST\"");
    EXPECT_EQ(LinkedClient(*broker_), client);

    EXPECT_EQ(client_->Finish(kExitMs), 0) << client_->Log();
    client_.reset();
    for (auto* broker : {&broker_, &other_}) {
      EXPECT_TRUE((*broker)->Stop()) << (*broker)->Log();
      broker->reset();
    }
  }
}

// The ways a broker pushes reach their broker as the user chose: directly in mode 0 (the
// protocol the mode writes, not the broker's), through the user's proxy in mode 1.
TEST_F(ServerConfigE2eTest, PushedWaysFollowTheNetworkMode) {
  broker_ = StartBroker(kBrokerName);
  ASSERT_NE(broker_, nullptr);
  ASSERT_NO_FATAL_FAILURE(StartClient());
  ASSERT_NO_FATAL_FAILURE(Connect(kOnlineNotLoggedIn));
  const std::string client = LinkedClient(*broker_);
  ASSERT_FALSE(client.empty());
  const std::string pushed = std::string(kEndpointsKey) + "TEST:2\\ConnectTCP1";
  const std::string home = std::string(kEndpointsKey) + "TEST:1\\ConnectTCP1";

  ASSERT_TRUE(
      broker_->Do("net-push " + BrokerWord(client) + " update NET_CONFIG TEST:2 127.0.0.1:6002"));
  EXPECT_TRUE(Eventually(
      [&] {
        return StoredNumber(pushed, "Port") == 6002 &&
               StoredText(pushed, "Protocol") == "sz:\"Tcp\"";
      },
      kArriveMs))
      << Dump(pushed);
  EXPECT_EQ(StoredText(pushed, "Socks"), "");

  ASSERT_EQ(Command("KXSetProxySet {\"type\": 2, \"host\": \"127.0.0.1\", \"port\": 1081}",
                    "KXSetProxySet")["result"],
            0);
  Command("KXSetProxyNetMode 1", "KXSetProxyNetMode");
  ASSERT_TRUE(
      broker_->Do("net-push " + BrokerWord(client) + " update NET_CONFIG TEST:2 127.0.0.1:6003"));
  EXPECT_TRUE(Eventually(
      [&] {
        return StoredNumber(pushed, "Port") == 6003 &&
               StoredText(pushed, "Protocol") == "sz:\"Socks\"";
      },
      kArriveMs))
      << Dump(pushed);
  for (const std::string& way : {pushed, home}) {
    SCOPED_TRACE(way);
    EXPECT_EQ(StoredText(way, "Protocol"), "sz:\"Socks\"");
    EXPECT_EQ(StoredText(way, "Socks"), "sz:\"127.0.0.1\"");
    EXPECT_EQ(StoredNumber(way, "Socks Port"), 1081);
    EXPECT_EQ(StoredNumber(way, "Socks Version"), 5);
  }
}

TEST_F(ServerConfigE2eTest, WizardTakesTheNetworkAndGivesItBack) {
  broker_ = StartBroker(kBrokerName);
  ASSERT_NE(broker_, nullptr);
  ASSERT_NO_FATAL_FAILURE(StartClient());
  ASSERT_NO_FATAL_FAILURE(Connect(kOnlineNotLoggedIn));
  const std::string client = LinkedClient(*broker_);
  ASSERT_FALSE(client.empty());

  size_t before = client_->cursor();
  Command("KXBwtWizardOn 1", "KXBwtWizardOn");
  client_->Rewind(before);
  ASSERT_TRUE(
      client_->WaitFor([](const Json& line) { return IsEvent(line, KXE_NOANSWER); }, kArriveMs))
      << client_->Log();
  EXPECT_TRUE(broker_->WaitGone(client, kArriveMs));

  before = client_->cursor();
  Command("KXBwtWizardOn 0", "KXBwtWizardOn");
  client_->Rewind(before);
  ASSERT_TRUE(client_->WaitFor([](const Json& line) { return IsEvent(line, kOnlineNotLoggedIn); },
                               kArriveMs))
      << client_->Log();
  EXPECT_TRUE(broker_->WaitLinks(client, kArriveMs));
}

// A fresh store against a server whose properties name the password's form: the client
// registers its endpoint and reconnects under the issued name, and its first login there must
// carry the form the properties ask for (the broker refuses the other one), so the properties
// have to outlive the reconnect that follows the registration.
TEST_F(ServerConfigE2eTest, FirstLoginAfterRegistrationUsesTheServersPasswordForm) {
  struct Case {
    const char* method;
  };
  const Case cases[] = {{"1"}, {"0"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("authentication_method ") + c.method);
    broker_ = StartBroker(kBrokerName);
    ASSERT_NE(broker_, nullptr);
    ASSERT_EQ(kx::testing::LoadTestUsers(*broker_, dir_, kUsers), "");
    const std::string props = dir_ + "/props.json";
    std::ofstream(props) << R"({"authentication_method": ")" << c.method << R"("})";
    ASSERT_TRUE(broker_->Do("net-props " + BrokerWord(props)));

    std::filesystem::remove_all(dir_ + "/client");
    ASSERT_NO_FATAL_FAILURE(StartClient());
    const size_t start = client_->cursor();
    ASSERT_NO_FATAL_FAILURE(Connect(kOnlineNotLoggedIn));
    const std::string temporary = LinkedClient(*broker_);
    ASSERT_EQ(temporary.rfind("(**):", 0), 0u) << temporary;
    client_->Rewind(start);
    ASSERT_TRUE(client_->WaitFor(
        [](const Json& line) { return IsEventCode(line, KXE_SERVER_PROPERTIES); }, kArriveMs))
        << client_->Log();
    ASSERT_EQ(Property("authentication_method"), c.method);

    const size_t before = client_->cursor();
    ASSERT_EQ(Command("KXLoginToServer \"alice\" \"password\" 0", "KXLoginToServer")["result"], 0);
    client_->Rewind(before);
    // A refusal ends the wait at once instead of after the time-out.
    const auto outcome = client_->WaitFor(
        [](const Json& line) {
          return IsEvent(line, kOnlineLoggedIn) || IsEventCode(line, KXE_LOGIN_REFUSED);
        },
        kArriveMs);
    ASSERT_TRUE(outcome.has_value()) << client_->Log();
    EXPECT_TRUE(IsEvent(*outcome, kOnlineLoggedIn)) << client_->Log() << broker_->Log();

    // Logged in under the issued name after one registration, the properties still held.
    const std::string issued = LinkedClient(*broker_);
    EXPECT_NE(issued, temporary);
    EXPECT_EQ(issued.rfind("TEST:", 0), 0u) << issued;
    EXPECT_EQ(broker_->Report().Service("ENDPOINT_REG"), 1u);
    EXPECT_EQ(Property("authentication_method"), c.method);

    EXPECT_EQ(client_->Finish(kExitMs), 0) << client_->Log();
    client_.reset();
    EXPECT_TRUE(broker_->Stop()) << broker_->Log();
    broker_.reset();
  }
}

}  // namespace
}  // namespace morvelta
