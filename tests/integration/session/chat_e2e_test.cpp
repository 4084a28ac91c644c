// Chat texts and remote commands end to end: kxclient processes (the engine library driven
// through its exports) logged in as alice, bob and carol at kxbroker on loopback. A text from
// alice reaches bob's host window as a chat post whose lParam fetches it byte for byte; a
// command reaches bob only; the broker's system message keeps its type; a chat pushed under
// another endpoint's name is not heard.

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "morvelta/morvelta.h"
#include "tests/integration/session/kxclient_process.h"
#include "tests/integration/session/logged_in_clients.h"
#include "tests/support/broker/test_broker.h"
#include "tests/support/broker/users_file.h"

namespace morvelta {
namespace {

using kx::testing::Json;
using kx::testing::KxclientProcess;
using kx::testing::WordOf;

// How long a client is watched for something that must not come.
constexpr int kQuietMs = 500;
constexpr uint32_t kOnlineLoggedIn = KXS_ONLINE | KXS_LOGGEDIN | KXE_LOGIN_STATE;
const kx::testing::TestUser kUsers[] = {{.name = "alice"}, {.name = "bob"}, {.name = "carol"}};

bool IsPostWith(const Json& line, uint32_t flag) {
  return line.contains("post") && line["post"] == WM_KX_EVENT && (WordOf(line) & flag) != 0;
}

class ChatE2eTest : public kx::testing::LoggedInClients {
 protected:
  ChatE2eTest() : LoggedInClients("kx-chat-e2e") {}

  void SetUp() override { ASSERT_NO_FATAL_FAILURE(StartBroker(kUsers)); }

  // A client logged in as `user` by the broker itself; its endpoint name is the one the
  // broker saw appear.
  void StartLoggedIn(const std::string& user) {
    const std::set<std::string> before = BrokerNames();
    ASSERT_TRUE(broker_->Do("login-arm * " + user));
    ASSERT_TRUE(StartConnecting(user).running());
    ASSERT_TRUE(WaitWord(user, kOnlineLoggedIn));
    ASSERT_TRUE(broker_->Do("login-disarm *"));
    endpoints_[user] = NewEndpoint(before);
    ASSERT_FALSE(endpoints_[user].empty());
  }

  KxclientProcess& process(const std::string& user) { return p(user); }

  // The next chat (or command) post of `user`: its id.
  std::optional<int64_t> WaitForPost(const std::string& user, uint32_t flag) {
    const auto post = process(user).WaitFor(
        [flag](const Json& line) { return IsPostWith(line, flag); }, kArriveMs);
    if (!post) return std::nullopt;
    return (*post)["lParam"].get<int64_t>();
  }

  bool NoPost(const std::string& user, int wait_ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(wait_ms));
    for (const Json& line : process(user).LinesAfterCursor()) {
      if (IsPostWith(line, KXS_CHAT | KXS_COMMAND)) return false;
    }
    return true;
  }

  // KXGetChatMessage (or KXGetCommandMessage) of `user`'s client.
  Json LookUp(const std::string& user, const char* command, int64_t id) {
    KxclientProcess& p = process(user);
    EXPECT_TRUE(p.Send(std::string(command) + " " + std::to_string(id)));
    const auto line = p.WaitForReply(command, kArriveMs);
    EXPECT_TRUE(line.has_value()) << p.Log();
    return line ? *line : Json();
  }
};

TEST_F(ChatE2eTest, TextsAndCommandsReachTheirUser) {
  for (const char* user : {"alice", "bob", "carol"}) {
    ASSERT_NO_FATAL_FAILURE(StartLoggedIn(user));
  }
  // A text with two- and three-byte characters.
  const std::string text =
      "Gr\xC3\xBC\xC3\x9F"
      "e \xE2\x98\x83 an Bob";
  ASSERT_TRUE(process("alice").Send("KXSendMessage \"" + text + "\" bob"));
  const auto sent = process("alice").WaitForReply("KXSendMessage", kArriveMs);
  ASSERT_TRUE(sent.has_value());
  EXPECT_EQ((*sent)["result"], 0);
  const auto chat_id = WaitForPost("bob", KXS_CHAT);
  ASSERT_TRUE(chat_id.has_value()) << process("bob").Log();
  EXPECT_GE(*chat_id, 1);
  Json got = LookUp("bob", "KXGetChatMessage", *chat_id);
  EXPECT_EQ(got["result"], 0);
  EXPECT_EQ(got["out"]["sender"], "alice");
  EXPECT_EQ(got["out"]["text"], text);

  ASSERT_TRUE(process("alice").Send("KXSendCommand EchoOn bob"));
  const auto command_id = WaitForPost("bob", KXS_COMMAND);
  ASSERT_TRUE(command_id.has_value()) << process("bob").Log();
  got = LookUp("bob", "KXGetCommandMessage", *command_id);
  EXPECT_EQ(got["out"]["sender"], "alice");
  EXPECT_EQ(got["out"]["text"], "EchoOn");
  EXPECT_TRUE(NoPost("carol", kQuietMs));
  EXPECT_TRUE(NoPost("alice", 0));

  // The broker's own system message keeps its type.
  const std::string bob = kx::testing::BrokerWord(endpoints_.at("bob"));
  ASSERT_TRUE(broker_->Do("chat-push " + bob + " send system Welcome 1"));
  const auto system_id = WaitForPost("bob", KXS_CHAT);
  ASSERT_TRUE(system_id.has_value());
  got = LookUp("bob", "KXGetChatMessage", *system_id);
  EXPECT_EQ(got["result"], 1);
  EXPECT_EQ(got["out"]["text"], "Welcome");

  // Under carol's endpoint name the broker's relay is bypassed: bob does not listen.
  ASSERT_TRUE(broker_->Do("chat-push " + bob + " send mallory Spoofed 1 " +
                          kx::testing::BrokerWord(endpoints_.at("carol"))));
  EXPECT_TRUE(NoPost("bob", kQuietMs));
  got = LookUp("bob", "KXGetChatMessage", *system_id + 1);
  EXPECT_EQ(got["result"], -1);
}

}  // namespace
}  // namespace morvelta
