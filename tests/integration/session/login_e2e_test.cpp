// Registration, login and logout end to end: kxclient processes (the engine library driven
// through its exports) against kxbroker on loopback. A fresh store registers its endpoint and
// logs in; the next start uses the stored name and key; refusals, a second login of the same
// user elsewhere, logout, automatic login across a restart, an endpoint the broker killed, and
// a stranger pushing what only the broker may push.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/message/message_container.h"
#include "engine/net/handshake/handshake_constants.h"
#include "engine/net/handshake/handshake_message.h"
#include "engine/net/handshake/transport_hello.h"
#include "engine/net/transport/transport_envelope.h"
#include "morvelta/morvelta.h"
#include "tests/integration/session/kxclient_process.h"
#include "tests/integration/session/logged_in_clients.h"
#include "tests/support/broker/test_broker.h"
#include "tests/support/broker/users_file.h"
#include "tests/tools/broker/loopback_client.h"

namespace morvelta {
namespace {

using kx::testing::BrokerWord;
using kx::testing::Json;
using kx::testing::KxclientProcess;
using kx::testing::WordOf;

// How long a client is watched for something that must not come.
constexpr int kQuietMs = 1000;
constexpr uint32_t kConnecting = KXE_NOANSWER;
constexpr uint32_t kOnline = KXS_ONLINE | KXE_LOGIN_STATE;
constexpr uint32_t kLoggedIn = KXS_ONLINE | KXS_LOGGEDIN | KXE_LOGIN_STATE;
const kx::testing::TestUser kUsers[] = {
    {.name = "alice", .display = "Alice Example", .call_id = "1001", .rights = 1009}};

bool IsLoginWord(const Json& line) {
  if (!line.contains("post") || line["post"] != WM_KX_EVENT) return false;
  const uint32_t code = WordOf(line) & 0xFFFF;
  return code == KXE_NOANSWER || (code >= KXE_LOGIN_STATE && code <= KXE_SERVER_BUSY);
}

class LoginE2eTest : public kx::testing::LoggedInClients {
 protected:
  LoginE2eTest() : LoggedInClients("kx-login-e2e") {}

  void SetUp() override { ASSERT_NO_FATAL_FAILURE(StartBroker(kUsers)); }

  std::string MyName(KxclientProcess& p) {
    const Json reply = Run(p, "KXGetMyName");
    return reply.contains("out") ? reply["out"]["user"].get<std::string>() : "";
  }

  // Logs a fresh store in as alice: its endpoint name.
  std::string FirstLogin(KxclientProcess& p) {
    EXPECT_TRUE(WaitWord(p, kOnline)) << p.Log();
    EXPECT_EQ(Run(p, "KXLoginToServer \"alice\" \"password\" 0")["result"], 0);
    EXPECT_TRUE(WaitWord(p, kLoggedIn)) << p.Log();
    return EndpointName();
  }
};

TEST_F(LoginE2eTest, AFreshStoreRegistersThenLogsIn) {
  KxclientProcess& p = StartConnecting("a");
  const std::string name = FirstLogin(p);
  const std::regex issued(R"(TEST:[0-9]+)");
  EXPECT_TRUE(std::regex_match(name, issued)) << name;

  std::vector<uint32_t> words;
  for (const Json& line : p.Lines()) {
    if (IsLoginWord(line)) words.push_back(WordOf(line));
  }
  EXPECT_EQ(words, (std::vector<uint32_t>{kConnecting, kOnline, kConnecting, kOnline, kLoggedIn}));
  EXPECT_EQ(MyName(p), "alice");
  // What a failing test prints of the client shows no password.
  EXPECT_EQ(p.Log().find("\"password\""), std::string::npos) << p.Log();

  // The broker's side in order: the temporary name's status check and registration, then the
  // issued name's hellos with the key after the identity, its status check and login, and
  // the address book.
  ASSERT_TRUE(broker_->WaitService("USER_PRESENCE", 1, kArriveMs));
  const kx::testing::BrokerSeen seen = broker_->Report();
  std::vector<std::string> services;
  for (const auto& envelope : seen.envelopes) {
    if (envelope.destination != kBrokerName) continue;
    if (envelope.service != "LOGIN" && envelope.service != "ENDPOINT_REG" &&
        envelope.service != "USER_PRESENCE") {
      continue;
    }
    services.push_back((envelope.from == name ? "issued " : "temporary ") + envelope.service);
  }
  ASSERT_GE(services.size(), 5u);
  EXPECT_EQ(std::vector<std::string>(services.begin(), services.begin() + 5),
            (std::vector<std::string>{"temporary LOGIN", "temporary ENDPOINT_REG", "issued LOGIN",
                                      "issued LOGIN", "issued USER_PRESENCE"}));
  size_t keyed = 0;
  for (const auto& hello : seen.hellos) {
    if (hello.name == name) {
      EXPECT_TRUE(hello.key);
      ++keyed;
    } else {
      EXPECT_FALSE(hello.key) << hello.name;
    }
  }
  EXPECT_GE(keyed, 2u);

  // The next start on the same store: the stored name and key, and a login at once.
  Finish(p);
  ASSERT_TRUE(broker_->WaitGone(name, kArriveMs));
  const kx::testing::BrokerSeen before = broker_->Report();
  const uint64_t registrations = before.Service("ENDPOINT_REG");
  KxclientProcess& again = StartConnecting("a");
  ASSERT_TRUE(WaitWord(again, kOnline)) << again.Log();
  EXPECT_EQ(EndpointName(), name);
  const kx::testing::BrokerSeen restarted = broker_->Report();
  ASSERT_GE(restarted.hellos.size(), before.hellos.size() + 2);
  for (size_t i = before.hellos.size(); i < restarted.hellos.size(); ++i) {
    EXPECT_EQ(restarted.hellos[i].name, name);
    EXPECT_TRUE(restarted.hellos[i].key);
  }
  EXPECT_EQ(Run(again, "KXLoginToServer \"alice\" \"password\" 0")["result"], 0);
  ASSERT_TRUE(WaitWord(again, kLoggedIn)) << again.Log();
  EXPECT_EQ(broker_->Report().Service("ENDPOINT_REG"), registrations);
}

TEST_F(LoginE2eTest, RefusalsAndALoginElsewhere) {
  KxclientProcess& first = StartConnecting("a");
  ASSERT_TRUE(WaitWord(first, kOnline));
  // Registration first (the password is not checked there), then the wrong password.
  EXPECT_EQ(Run(first, "KXLoginToServer \"alice\" \"wrong\" 0")["result"], 0);
  EXPECT_TRUE(WaitWord(first, KXS_ONLINE | KXE_LOGIN_REFUSED)) << first.Log();
  ASSERT_TRUE(broker_->Do("login-next 5"));
  EXPECT_EQ(Run(first, "KXLoginToServer \"alice\" \"password\" 0")["result"], 0);
  EXPECT_TRUE(WaitWord(first, KXS_ONLINE | KXE_SERVER_BUSY)) << first.Log();
  EXPECT_EQ(Run(first, "KXLoginToServer \"alice\" \"password\" 0")["result"], 0);
  ASSERT_TRUE(WaitWord(first, kLoggedIn)) << first.Log();
  const std::string first_name = EndpointName();

  KxclientProcess& second = StartConnecting("b");
  ASSERT_TRUE(WaitWord(second, kOnline));
  EXPECT_EQ(Run(second, "KXLoginToServer \"alice\" \"password\" 0")["result"], 0);
  ASSERT_TRUE(WaitWord(second, kLoggedIn)) << second.Log();
  EXPECT_TRUE(WaitWord(first, KXS_ONLINE | KXE_LOGGED_ELSEWHERE)) << first.Log();
  EXPECT_EQ(MyName(first), "");
  EXPECT_EQ(MyName(second), "alice");
  EXPECT_NE(EndpointName({first_name}), "");
}

TEST_F(LoginE2eTest, LogoutAndAutomaticLoginAcrossARestart) {
  KxclientProcess& p = StartConnecting("a");
  const std::string name = FirstLogin(p);
  EXPECT_EQ(Run(p, "KXLogoutServer")["result"], 0);
  ASSERT_TRUE(WaitWord(p, kOnline)) << p.Log();
  EXPECT_EQ(MyName(p), "");

  EXPECT_EQ(Run(p, "KXLoginToServer \"alice\" \"password\" 0")["result"], 0);
  ASSERT_TRUE(WaitWord(p, kLoggedIn)) << p.Log();
  EXPECT_EQ(Run(p, "KXSetAutologin 1")["result"], 0);
  ASSERT_TRUE(WaitWord(p, kLoggedIn)) << p.Log();
  EXPECT_EQ(Run(p, "KXGetAutologin")["result"], 1);

  Finish(p);
  ASSERT_TRUE(broker_->WaitGone(name, kArriveMs));
  KxclientProcess& again = StartConnecting("a");
  ASSERT_TRUE(WaitWord(again, kLoggedIn)) << again.Log();
  EXPECT_EQ(MyName(again), "alice");
  EXPECT_EQ(Run(again, "KXGetAutologin")["result"], 1);
}

TEST_F(LoginE2eTest, AKilledEndpointRegistersAgain) {
  KxclientProcess& p = StartConnecting("a");
  const std::string name = FirstLogin(p);
  ASSERT_TRUE(broker_->Do("endpoint-kill " + BrokerWord(name)));
  // Back under a temporary name with the old key, not logged in.
  ASSERT_TRUE(WaitWord(p, kOnline)) << p.Log();
  ASSERT_TRUE(broker_->WaitGone(name, kArriveMs));
  const std::string temporary = EndpointName();
  EXPECT_EQ(temporary.rfind("(**):", 0), 0u) << temporary;

  // The old key is answered Result 4: the client registers again and is logged in.
  EXPECT_EQ(Run(p, "KXLoginToServer \"alice\" \"password\" 0")["result"], 0);
  ASSERT_TRUE(WaitWord(p, kLoggedIn)) << p.Log();
  const std::string renamed = EndpointName();
  EXPECT_NE(renamed, name);
  EXPECT_NE(renamed, temporary);
  EXPECT_EQ(MyName(p), "alice");
}

// The test process as another client of the broker: it may send to the client's endpoint,
// but what only the broker may say is not heard from it.
TEST_F(LoginE2eTest, AStrangerCannotKillOrLogOut) {
  KxclientProcess& p = StartConnecting("a");
  const std::string name = FirstLogin(p);
  const size_t hellos = broker_->Report().hellos.size();

  const std::string stranger = "(**):31337";
  kxbroker::test::LoopbackClient write;
  kxbroker::test::LoopbackClient read;
  for (auto [link, direction] :
       {std::pair{&write, kLinkSenderWrites}, std::pair{&read, kLinkSenderReads}}) {
    TransportHello hello{direction, stranger, "0123456789ABCDEF0123456789ABCDEF", kBrokerName};
    std::vector<uint8_t> body;
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(BuildTransportHelloBody(hello, body));
    ASSERT_TRUE(BuildHandshake(kTransportHandshakeName, kTransportHandshakeVersion, body, bytes));
    ASSERT_TRUE(link->Connect(broker_->port()));
    ASSERT_TRUE(link->Send(bytes));
    ASSERT_TRUE(link->Read(kHandshakeHeaderBytes + kTransportReplyBodyBytes, kArriveMs));
  }
  ASSERT_TRUE(broker_->WaitLinks(stranger, kArriveMs));
  struct Push {
    const char* service;
    const char* method;
  };
  uint32_t id = 1;
  for (const Push push : {Push{"ENDPOINT_REG", "KillEndpoint"}, Push{"LOGIN", "UserLoggedout"}}) {
    MessageContainer container;
    container.AddString("Method", push.method);
    container.AddInt("Result", 0);
    container.AddInt("Cause", 1);
    std::vector<uint8_t> body;
    ASSERT_TRUE(container.Serialize(body));
    EnvelopeAddress address{stranger, push.service, "", name, push.service};
    TransportEnvelope envelope;
    ASSERT_TRUE(envelope.Build(true, id++, address, 20000, body));
    ASSERT_TRUE(write.Send(envelope.TakeBuffer()));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(kQuietMs));
  for (const Json& line : p.LinesAfterCursor()) {
    EXPECT_FALSE(IsLoginWord(line)) << line;
  }
  EXPECT_EQ(MyName(p), "alice");
  EXPECT_EQ(EndpointName({stranger}), name);
  EXPECT_EQ(broker_->Report().hellos.size(), hellos + 2);
}

}  // namespace
}  // namespace morvelta
