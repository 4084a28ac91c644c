// The engine's link to its home broker end to end: kxclient (the engine library driven through
// its exports) against kxbroker on loopback, each with a store of its own. The first connect
// under a temporary name, an automatic login, a ping pushed by the broker, hellos refused,
// status checks bounced, a stranger that is no broker, and the way through a proxy that asks
// for credentials.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/endpoint/accept_endpoint.h"
#include "engine/core/endpoint/endpoint.h"
#include "engine/core/endpoint/endpoint_list.h"
#include "engine/core/message/message_container.h"
#include "engine/net/core/net_core.h"
#include "engine/net/core/net_core_constants.h"
#include "engine/net/socket/local_addresses.h"
#include "engine/net/socket/tcp_socket.h"
#include "engine/net/transport/transport_api.h"
#include "engine/net/transport/transport_message.h"
#include "tests/engine/core/config/config_store_fixture.h"
#include "tests/integration/session/kxclient_process.h"
#include "tests/support/broker/test_broker.h"
#include "tests/support/broker/users_file.h"
#include "tests/support/proxies/free_port.h"
#include "tests/support/proxies/real_proxy.h"
#include "tests/support/run_command.h"

namespace morvelta {
namespace {

using kx::testing::IsEvent;
using kx::testing::IsEventCode;
using kx::testing::Json;
using kx::testing::KxclientProcess;
using kx::testing::TestBroker;
using kx::testing::TestBrokerOptions;

constexpr char kBrokerName[] = "TEST:1";
constexpr char kStranger[] = "stranger-endpoint";
// Real waits for what crosses loopback sockets and process boundaries; they end as soon as
// the line came.
constexpr int kArriveMs = 20000;
constexpr int kExitMs = 20000;
constexpr uint32_t kConnecting = KXE_NOANSWER;  // the first report, with the link not yet up
constexpr uint32_t kOnlineNotLoggedIn = KXS_ONLINE | KXE_LOGIN_STATE;
constexpr uint32_t kOnlineLoggedIn = KXS_ONLINE | KXS_LOGGEDIN | KXE_LOGIN_STATE;
constexpr char kSquidUser[] = "kxuser";
constexpr char kSquidPassword[] = "squid:Pw 2";
const kx::testing::TestUser kUsers[] = {
    {.name = "alice", .display = "Alice Example", .call_id = "alice-1", .rights = 1009}};

bool IsPost(const Json& line) { return line.contains("post"); }

std::string BodyHex(const char* method) {
  MessageContainer body;
  body.AddString("Method", method);
  std::vector<uint8_t> bytes;
  body.Serialize(bytes);
  return kx::testing::BrokerHex(bytes);
}

class SessionLinkE2eTest : public testing::ConfigStoreTest {
 protected:
  void TearDown() override {
    if (client_) {
      const int status = client_->Finish(kExitMs);
      EXPECT_EQ(status, 0) << client_->Log();
    }
    if (broker_) {
      EXPECT_TRUE(broker_->Stop()) << broker_->Log();
    }
    if (proxy_) proxy_->Stop();
    testing::ConfigStoreTest::TearDown();
  }

  void StartBroker(const std::vector<std::string>& answers = {}) {
    TestBrokerOptions options;
    options.name = kBrokerName;
    options.answers = answers;
    std::string error;
    broker_ = TestBroker::Start(options, &error);
    ASSERT_NE(broker_, nullptr) << error;
  }

  void LoadUsers() { ASSERT_EQ(kx::testing::LoadTestUsers(*broker_, dir_, kUsers), ""); }

  void StartClient() {
    client_ = std::make_unique<KxclientProcess>(KXCLIENT_PROGRAM, dir_ + "/client",
                                                kx::testing::PickFreeLoopbackPort());
    std::string error;
    ASSERT_TRUE(client_->Start(&error)) << error;
    ASSERT_TRUE(client_->Send("KXInitialize @host -"));
    const auto initialized = client_->WaitForReply("KXInitialize", kArriveMs);
    ASSERT_TRUE(initialized.has_value()) << client_->Log();
    ASSERT_EQ((*initialized)["result"], true);
    ASSERT_TRUE(client_->Send("KXSetServer TEST:1 127.0.0.1 " + std::to_string(broker_->port())));
  }

  // KXSetCurrentServer and its answer. The posts of the connect may come before the answer's
  // line: the cursor stays before them.
  void SetCurrentServer() {
    const size_t before = client_->cursor();
    ASSERT_TRUE(client_->Send("KXSetCurrentServer TEST:1"));
    const auto answer = client_->WaitForReply("KXSetCurrentServer", kArriveMs);
    ASSERT_TRUE(answer.has_value()) << client_->Log();
    EXPECT_EQ((*answer)["result"], 0);
    client_->Rewind(before);
  }

  std::optional<Json> WaitForWord(uint32_t word) {
    return client_->WaitFor([word](const Json& line) { return IsEvent(line, word); }, kArriveMs);
  }
  std::optional<Json> WaitForCode(uint32_t code) {
    return client_->WaitFor([code](const Json& line) { return IsEventCode(line, code); },
                            kArriveMs);
  }

  // Connected, its status check answered "nobody logged in".
  void ConnectOnline() {
    ASSERT_NO_FATAL_FAILURE(StartClient());
    ASSERT_NO_FATAL_FAILURE(SetCurrentServer());
    ASSERT_TRUE(WaitForWord(kOnlineNotLoggedIn).has_value()) << client_->Log();
  }

  // The temporary name the client connected under, from the broker's list of clients.
  std::string ClientName() {
    for (const kx::testing::BrokerClientSeen& client : broker_->Clients()) {
      if (client.write_link && client.read_link) return client.name;
    }
    return {};
  }

  // What the client's store holds, through kxreg.
  std::string StoredText(const std::string& key, const std::string& value) {
    const kx::testing::CommandResult result =
        kx::testing::RunShell("'" KXREG_PROGRAM "' --file '" + client_->dir() +
                              "/hkcu.sqlite' get '" + key + "' " + value + " 2>/dev/null");
    std::string text = result.output;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
  }

  std::unique_ptr<TestBroker> broker_;
  std::unique_ptr<KxclientProcess> client_;
  std::unique_ptr<kx::testing::RealProxy> proxy_;
};

TEST_F(SessionLinkE2eTest, FirstStartConnectsUnderATemporaryName) {
  ASSERT_NO_FATAL_FAILURE(StartBroker());
  ASSERT_NO_FATAL_FAILURE(ConnectOnline());

  const std::vector<Json> lines = client_->Lines();
  const auto first_post = std::find_if(lines.begin(), lines.end(), IsPost);
  ASSERT_NE(first_post, lines.end());
  EXPECT_TRUE(IsEvent(*first_post, kConnecting)) << *first_post;
  EXPECT_EQ((*first_post)["code_name"], "KXE_NOANSWER");

  // Two hellos, one per link, from a temporary name, with the machine identity and no key.
  const kx::testing::BrokerSeen seen = broker_->Report();
  ASSERT_GE(seen.hellos.size(), 2u);
  const std::regex temporary(R"(\(\*\*\):[0-9]{1,9})");
  std::set<int> directions;
  for (const kx::testing::BrokerHelloSeen& hello : seen.hellos) {
    EXPECT_TRUE(std::regex_match(hello.name, temporary)) << hello.name;
    EXPECT_EQ(hello.name, seen.hellos[0].name);
    EXPECT_TRUE(std::regex_match(hello.identity, std::regex("[0-9A-F]{32}"))) << hello.identity;
    EXPECT_FALSE(hello.key);
    EXPECT_EQ(hello.target, kBrokerName);
    directions.insert(hello.direction);
  }
  EXPECT_EQ(directions, (std::set<int>{0, 1}));
  EXPECT_GE(seen.Service("LOGIN"), 1u);

  const std::string code_key = "Software\\Morvelta\\Current configuration\\Servers\\TEST";
  EXPECT_NE(StoredText(code_key, "HomeBroker").find("TEST:1"), std::string::npos);
  const std::string endpoint = StoredText(code_key, "Endpoint");
  EXPECT_NE(endpoint.find(seen.hellos[0].name), std::string::npos) << endpoint;
}

TEST_F(SessionLinkE2eTest, AnAutomaticLoginBringsTheUser) {
  ASSERT_NO_FATAL_FAILURE(StartBroker());
  ASSERT_NO_FATAL_FAILURE(LoadUsers());
  ASSERT_TRUE(broker_->Do("login-arm * alice"));
  ASSERT_NO_FATAL_FAILURE(StartClient());
  ASSERT_NO_FATAL_FAILURE(SetCurrentServer());
  ASSERT_TRUE(WaitForWord(kOnlineLoggedIn).has_value()) << client_->Log();

  ASSERT_TRUE(client_->Send("KXGetMyName"));
  const auto name = client_->WaitForReply("KXGetMyName", kArriveMs);
  ASSERT_TRUE(name.has_value());
  EXPECT_EQ((*name)["result"], 1009);
  EXPECT_EQ((*name)["out"]["user"], "alice");
  EXPECT_EQ((*name)["out"]["display"], "Alice Example");
  EXPECT_EQ((*name)["out"]["third"], "");
  ASSERT_TRUE(client_->Send("KXGetAutologin"));
  const auto auto_login = client_->WaitForReply("KXGetAutologin", kArriveMs);
  ASSERT_TRUE(auto_login.has_value());
  EXPECT_EQ((*auto_login)["result"], 1);
}

TEST_F(SessionLinkE2eTest, APingFromTheBrokerIsReported) {
  ASSERT_NO_FATAL_FAILURE(StartBroker());
  ASSERT_NO_FATAL_FAILURE(ConnectOnline());
  const std::string name = ClientName();
  ASSERT_FALSE(name.empty());
  ASSERT_TRUE(broker_
                  ->SendEnvelope(name, "kind=request src-service=PING dst-service=PING body=" +
                                           BodyHex("Ping"))
                  .has_value());
  EXPECT_TRUE(WaitForWord(KXS_ONLINE | KXE_PING_ANSWER).has_value()) << client_->Log();
}

// The broker refuses the connection: once the status check comes back, the program hears it.
TEST_F(SessionLinkE2eTest, ARefusedHelloIsReported) {
  ASSERT_NO_FATAL_FAILURE(StartBroker({"2"}));
  ASSERT_NO_FATAL_FAILURE(StartClient());
  ASSERT_NO_FATAL_FAILURE(SetCurrentServer());
  const auto refused = WaitForCode(KXE_CONNECT_REFUSED);
  ASSERT_TRUE(refused.has_value()) << client_->Log();
  EXPECT_EQ(kx::testing::WordOf(*refused), static_cast<uint32_t>(KXE_CONNECT_REFUSED));
}

// The broker does not take the name: the client comes back under a fresh temporary one.
TEST_F(SessionLinkE2eTest, ARefusedNameBringsAFreshTemporaryName) {
  ASSERT_NO_FATAL_FAILURE(StartBroker({"3", "3", "0"}));
  ASSERT_NO_FATAL_FAILURE(StartClient());
  ASSERT_NO_FATAL_FAILURE(SetCurrentServer());
  ASSERT_TRUE(WaitForWord(KXE_TIMEOUT).has_value()) << client_->Log();
  ASSERT_TRUE(WaitForWord(kOnlineNotLoggedIn).has_value()) << client_->Log();
  const kx::testing::BrokerSeen seen = broker_->Report();
  ASSERT_GE(seen.hellos.size(), 4u);
  EXPECT_EQ(seen.hellos[0].name, seen.hellos[1].name);
  EXPECT_NE(seen.hellos[2].name, seen.hellos[0].name);
  EXPECT_EQ(seen.hellos[3].name, seen.hellos[2].name);
  EXPECT_EQ(seen.hellos[2].answer.substr(0, 2), "0,");
}

// Every "LOGIN" request comes straight back: the status check returns undelivered through the
// transport and is counted as lost, which the program does not hear of until the checks move
// the session to the next broker.
TEST_F(SessionLinkE2eTest, ABouncedStatusCheckComesBack) {
  ASSERT_NO_FATAL_FAILURE(StartBroker());
  ASSERT_TRUE(broker_->Do("bounce LOGIN on"));
  ASSERT_NO_FATAL_FAILURE(StartClient());
  ASSERT_NO_FATAL_FAILURE(SetCurrentServer());
  ASSERT_TRUE(broker_->WaitCounter("returned", 1, kArriveMs));
  // The ping pushed afterwards is the next thing the program hears: the bounce was silent.
  std::string name;
  for (const kx::testing::BrokerClientSeen& client : broker_->Clients()) name = client.name;
  ASSERT_FALSE(name.empty());
  ASSERT_TRUE(broker_
                  ->SendEnvelope(name, "kind=request src-service=PING dst-service=PING body=" +
                                           BodyHex("Ping"))
                  .has_value());
  ASSERT_TRUE(WaitForCode(KXE_PING_ANSWER).has_value()) << client_->Log();
  for (const Json& line : client_->Lines()) {
    if (!IsPost(line)) continue;
    const uint32_t code = kx::testing::WordOf(line) & 0xFFFF;
    // The server properties the broker hands out are news too.
    EXPECT_TRUE(code == KXE_NOANSWER || code == KXE_PING_ANSWER || code == KXE_SERVER_PROPERTIES)
        << line;
  }
}

// Another endpoint that reaches the client directly, under its own name, is no broker: what it
// sends changes nothing.
TEST_F(SessionLinkE2eTest, AStrangerIsNotHeard) {
  ASSERT_NO_FATAL_FAILURE(StartBroker());
  ASSERT_NO_FATAL_FAILURE(LoadUsers());
  ASSERT_NO_FATAL_FAILURE(ConnectOnline());
  const std::string client = ClientName();
  ASSERT_FALSE(client.empty());

  // This test process is the stranger: its own transport, listening, with a way to the
  // client's listen port. The client knows the stranger's way in, as it knows the peers of its
  // conferences: its transport keeps links only from endpoints it could reach itself.
  const uint16_t stranger_port = kx::testing::PickFreeLoopbackPort();
  ::setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
  ::setenv(kLocalAddressesVariable, "127.0.0.1", 1);
  ::setenv(kListenPortVariable, std::to_string(stranger_port).c_str(), 1);
  const std::string entry =
      "Software\\Morvelta\\Endpoints\\" + std::string(kStranger) + "\\ConnectTCP1";
  for (const std::string& value :
       {std::string("Host sz 127.0.0.1"), "Port dword " + std::to_string(stranger_port),
        std::string("Protocol sz TCP")}) {
    ASSERT_EQ(kx::testing::RunShell("'" KXREG_PROGRAM "' --file '" + client_->dir() +
                                    "/hkcu.sqlite' set '" + entry + "' " + value)
                  .exit_code,
              0);
  }
  EndpointList way(client.c_str(), ConfigKey::kCurrentUser);
  ASSERT_GT(way.AddConnect(Endpoint("127.0.0.1", client_->listen_port(), "TCP", nullptr, 0, nullptr,
                                    nullptr, 0, nullptr, 0, nullptr, nullptr)),
            0);
  EndpointList own(kStranger, ConfigKey::kCurrentUser);
  ASSERT_GT(own.AddAccept(AcceptEndpoint("ALL CURRENT", 4443, "TCP")), 0);
  ASSERT_TRUE(NetInitialize(kStranger));
  ASSERT_GE(NetStartListening(), 1);
  ASSERT_TRUE(TransportStart());
  MessageContainer login;
  login.AddString("Method", "UserLoggedin");
  login.AddInt("Result", 0);
  login.AddString("UserName", "mallory");
  login.AddInt("Rights", 0x3F1);
  std::vector<uint8_t> login_body;
  login.Serialize(login_body);
  MessageContainer ping;
  ping.AddString("Method", "Ping");
  std::vector<uint8_t> ping_body;
  ping.Serialize(ping_body);
  TransportMessage ping_request("PING", "", client, "PING", 20000, ping_body);
  TransportMessage login_request("LOGIN", "15", client, "LOGIN", 20000, login_body);
  EXPECT_NE(ping_request.Send(), 0u);
  EXPECT_NE(login_request.Send(), 0u);
  // The links are settled once the connect threads are done (each side may have opened one of
  // them; a hello for a role that is already up is refused, and that is no failure to reach).
  EXPECT_TRUE(TransportWaitForConnectThreads(kArriveMs));

  // The broker's own ping, sent afterwards, is reported with the word as it was: online, no
  // user, nothing from the stranger before it. The stranger's envelopes left on links that are
  // up; the pause lets them cross before the broker's ping takes its other way.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  ASSERT_TRUE(broker_
                  ->SendEnvelope(client, "kind=request src-service=PING dst-service=PING body=" +
                                             BodyHex("Ping"))
                  .has_value());
  const auto ping_answer = WaitForCode(KXE_PING_ANSWER);
  ASSERT_TRUE(ping_answer.has_value()) << client_->Log();
  EXPECT_EQ(kx::testing::WordOf(*ping_answer), static_cast<uint32_t>(KXS_ONLINE | KXE_PING_ANSWER));
  int pings = 0;
  for (const Json& line : client_->Lines()) pings += IsEventCode(line, KXE_PING_ANSWER) ? 1 : 0;
  EXPECT_EQ(pings, 1);
  ASSERT_TRUE(client_->Send("KXGetMyName"));
  const auto name = client_->WaitForReply("KXGetMyName", kArriveMs);
  ASSERT_TRUE(name.has_value());
  EXPECT_EQ((*name)["result"], 0);
  EXPECT_EQ((*name)["out"]["user"], "");

  // Each side ends while the other still listens: a connect to a port that refuses keeps
  // trying for its whole budget, and the process waits for it at exit.
  TransportStop();
  EXPECT_TRUE(TransportWaitForConnectThreads(kArriveMs));
  EXPECT_EQ(client_->Finish(kExitMs), 0) << client_->Log();
  client_.reset();
  NetShutdown();
  NetCloseTransportLog();
}

// The network test through the exports against the broker's bandwidth side: started against
// the home broker, one test at a time, its lines fetched by the keys the window is given,
// stopped by the program, and its end stored as the server's last result.
TEST_F(SessionLinkE2eTest, TheNetworkTestRunsAgainstTheHomeBroker) {
  ASSERT_NO_FATAL_FAILURE(StartBroker());
  ASSERT_NO_FATAL_FAILURE(ConnectOnline());
  const auto is_line = [](int state) {
    return [state](const Json& line) {
      return line.contains("post") && line["message"] == "WM_KX_NETTEST" && line["lParam"] == state;
    };
  };
  const auto get = [this](uint32_t key) {
    EXPECT_TRUE(client_->Send("KXBwtGet * " + std::to_string(key)));
    const auto answer = client_->WaitForReply("KXBwtGet", kArriveMs);
    EXPECT_TRUE(answer.has_value()) << client_->Log();
    return answer.value_or(Json::object());
  };

  // The test's posts may come before the answers' lines: each wait starts before the command.
  size_t before = client_->cursor();
  ASSERT_TRUE(client_->Send("KXBwtStart @host"));
  const auto started = client_->WaitForReply("KXBwtStart", kArriveMs);
  ASSERT_TRUE(started.has_value()) << client_->Log();
  ASSERT_EQ((*started)["result"], 0);
  ASSERT_TRUE(client_->Send("KXBwtStart @host"));
  const auto again = client_->WaitForReply("KXBwtStart", kArriveMs);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ((*again)["result"], 1);
  client_->Rewind(before);

  // The packets flow: the progress line is in the log under the key the window was given.
  const auto progress = client_->WaitFor(is_line(KXT_PROGRESS), kArriveMs);
  ASSERT_TRUE(progress.has_value()) << client_->Log() << broker_->Log();
  const uint32_t progress_key = kx::testing::WordOf(*progress);
  const Json line = get(progress_key);
  EXPECT_EQ(line["result"], 0);
  EXPECT_EQ(line["out"]["record"]["text"], "Test in progress");

  before = client_->cursor();
  ASSERT_TRUE(client_->Send("KXBwtStop"));
  const auto stopped = client_->WaitForReply("KXBwtStop", kArriveMs);
  ASSERT_TRUE(stopped.has_value());
  EXPECT_EQ((*stopped)["result"], 0);
  client_->Rewind(before);
  const auto end = client_->WaitFor(
      [&](const Json& post) { return is_line(KXT_FINISHED)(post) || is_line(KXT_FAILED)(post); },
      kArriveMs);
  ASSERT_TRUE(end.has_value()) << client_->Log();
  const uint32_t end_key = kx::testing::WordOf(*end);
  EXPECT_GT(end_key, progress_key);
  EXPECT_EQ(get(end_key)["out"]["record"]["text"], "Test was stopped by user");
  EXPECT_EQ(get(end_key + 1000)["result"], 1);

  // The stored result carries the test's date.
  const Json stored = get(0);
  EXPECT_EQ(stored["result"], 0);
  EXPECT_FALSE(stored["out"]["record"]["text"].get<std::string>().empty()) << stored;

  // Over: the next test may start.
  ASSERT_TRUE(client_->Send("KXBwtStart @host"));
  const auto restarted = client_->WaitForReply("KXBwtStart", kArriveMs);
  ASSERT_TRUE(restarted.has_value());
  EXPECT_EQ((*restarted)["result"], 0);
  ASSERT_TRUE(client_->Send("KXBwtStop"));
  // The release ends a test still running.
  ASSERT_TRUE(client_->Send("KXRelease"));
  EXPECT_TRUE(client_->WaitForReply("KXRelease", kArriveMs).has_value()) << client_->Log();
}

// A program closing while offline behind an HTTP proxy that never answers (a bare listener
// here, which takes connections and reads nothing): the link's connects and a running network
// test wait inside their connect attempts (15 s and more each), and the release ends them at
// once, as it does the process.
TEST_F(SessionLinkE2eTest, AReleaseEndsConnectsWaitingForASilentProxy) {
  ASSERT_NO_FATAL_FAILURE(StartBroker());
  TcpSocket silent;
  ASSERT_TRUE(silent.Listen("127.0.0.1", 0, 0, false));
  ASSERT_NO_FATAL_FAILURE(StartClient());
  ASSERT_TRUE(client_->Send("KXSetProxySet {\"type\": 0, \"host\": \"127.0.0.1\", \"port\": " +
                            silent.LocalPort() + "}"));
  ASSERT_TRUE(client_->Send("KXSetProxyNetMode 1"));
  ASSERT_NO_FATAL_FAILURE(SetCurrentServer());
  ASSERT_TRUE(client_->Send("KXBwtStart @host"));
  const auto started = client_->WaitForReply("KXBwtStart", kArriveMs);
  ASSERT_TRUE(started.has_value()) << client_->Log();
  ASSERT_EQ((*started)["result"], 0);
  // Both links and the network test's first control connection wait for the proxy's answer.
  std::vector<std::unique_ptr<TcpSocket>> waiting;
  while (waiting.size() < 3) {
    auto connection = std::make_unique<TcpSocket>();
    uint32_t wait_ms = kArriveMs;
    ASSERT_EQ(connection->Accept(silent, &wait_ms, false), 1) << client_->Log();
    waiting.push_back(std::move(connection));
  }

  const auto asked = std::chrono::steady_clock::now();
  ASSERT_TRUE(client_->Send("KXRelease"));
  ASSERT_TRUE(client_->WaitForReply("KXRelease", kArriveMs).has_value()) << client_->Log();
  EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(1));
  const auto quit = std::chrono::steady_clock::now();
  EXPECT_EQ(client_->Finish(kExitMs), 0) << client_->Log();
  EXPECT_LT(std::chrono::steady_clock::now() - quit, std::chrono::seconds(5));
  client_.reset();
}

class SessionLinkProxyTest : public SessionLinkE2eTest {
 protected:
  // The client set up to reach the broker only through squid, which wants credentials.
  void StartThroughSquid() {
    std::string error;
    proxy_ = kx::testing::StartSquid(dir_, kSquidUser, kSquidPassword, &error);
    ASSERT_NE(proxy_, nullptr) << error;
    ASSERT_NO_FATAL_FAILURE(StartClient());
    ASSERT_TRUE(client_->Send("KXSetProxySet {\"type\": 0, \"host\": \"127.0.0.1\", \"port\": " +
                              std::to_string(proxy_->port()) + "}"));
    ASSERT_TRUE(client_->Send("KXSetProxyNetMode 1"));
    ASSERT_TRUE(client_->Send("KXSetProxyDialog @host"));
    ASSERT_NO_FATAL_FAILURE(SetCurrentServer());
  }

  std::optional<Json> WaitForProxyQuestion() {
    return client_->WaitFor(
        [](const Json& line) {
          return line.contains("message") && line["message"] == "WM_KX_PROXYAUTH";
        },
        kArriveMs);
  }
};

TEST_F(SessionLinkProxyTest, AnsweredCredentialsBringTheLinkUp) {
  if (!kx::testing::RequireRoot()) return;
  ASSERT_NO_FATAL_FAILURE(StartBroker());
  ASSERT_NO_FATAL_FAILURE(StartThroughSquid());
  ASSERT_TRUE(WaitForProxyQuestion().has_value()) << client_->Log();
  ASSERT_TRUE(
      client_->Send("proxy-answer 2 " + std::string(kSquidUser) + " \"" + kSquidPassword + "\""));
  EXPECT_TRUE(WaitForWord(kOnlineNotLoggedIn).has_value()) << client_->Log();
}

TEST_F(SessionLinkProxyTest, AnUnansweredQuestionDoesNotHoldUpTheRelease) {
  if (!kx::testing::RequireRoot()) return;
  ASSERT_NO_FATAL_FAILURE(StartBroker());
  ASSERT_NO_FATAL_FAILURE(StartThroughSquid());
  ASSERT_TRUE(WaitForProxyQuestion().has_value()) << client_->Log();
  const auto asked = std::chrono::steady_clock::now();
  ASSERT_TRUE(client_->Send("KXRelease"));
  ASSERT_TRUE(client_->WaitForReply("KXRelease", kArriveMs).has_value());
  EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(2));
  EXPECT_EQ(client_->Finish(kExitMs), 0) << client_->Log();
  client_.reset();
}

}  // namespace
}  // namespace morvelta
