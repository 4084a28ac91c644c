// The broker's "CHAT" relay: a text or command to a logged-in user reaches that user's
// endpoint only, as the broker's own request keeping "From", "Message" and the method; texts
// for nobody (no "To", an unknown user) are dropped; the control connection pushes chats and
// commands with a "Type", from the broker or from any endpoint name.

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/message/message_container.h"
#include "engine/net/transport/transport_envelope.h"
#include "tests/support/broker/users_file.h"
#include "tests/support/proxies/temp_dir.h"
#include "tests/tools/broker/broker_fixture.h"

namespace kxbroker::test {
namespace {

using kx::testing::BrokerWord;

// These are endpoint names, not user names: a chat's "To" holds "bob", and the broker finds
// "(**):42" through the login that LogIn makes.
constexpr char kBob[] = "(**):42";
constexpr char kCarol[] = "(**):43";
const kx::testing::TestUser kUsers[] = {{.name = "alice"}, {.name = "bob"}, {.name = "carol"}};

// One string entry of a message body; the order in a list is the order in which Request adds them.
struct Entry {
  const char* name;
  std::string value;
};

// Builds a whole request ready for a write link: the entries become the serialized body, and the
// service name serves as both source and destination service. Failed steps are only EXPECTed, so
// the test is marked failed but a buffer is still returned.
std::vector<uint8_t> Request(const std::string& from, const std::string& service,
                             const std::vector<Entry>& entries, uint32_t id) {
  morvelta::MessageContainer container;
  for (const Entry& entry : entries)
    EXPECT_TRUE(container.AddString(entry.name, entry.value.c_str()));
  std::vector<uint8_t> body;
  EXPECT_TRUE(container.Serialize(body));
  morvelta::EnvelopeAddress address{from, service, "", kBrokerName, service};
  morvelta::TransportEnvelope envelope;
  // 20000 is the time to live in milliseconds.
  EXPECT_TRUE(envelope.Build(true, id, address, 20000, body));
  return envelope.TakeBuffer();
}

class BrokerChatTest : public BrokerTest {
 protected:
  // Keep-alives are off because ReadOne takes the next envelope and Quiet wants none at all; a
  // keep-alive would upset both.
  void SetUp() override {
    kx::testing::TestBrokerOptions options;
    options.keepalives = false;
    ASSERT_NO_FATAL_FAILURE(StartBroker(options));
    ASSERT_EQ(kx::testing::LoadTestUsers(*broker_, dir_.path(), kUsers), "");
  }

  // Logs the client in as `user` through its status check.
  void LogIn(Links& links, const std::string& client, const std::string& user) {
    // The order counts: arming names the user for this endpoint, the status check then picks it
    // up, and the "UserName" in the reply shows that the login took hold.
    ASSERT_TRUE(broker_->Do("login-arm " + BrokerWord(client) + " " + user));
    ASSERT_TRUE(links.write.Send(
        Request(client, "LOGIN", {{"Method", "CheckUserLoginStatus"}}, next_id_++)));
    // Reading the reply here also leaves the link empty, so the test's next ReadOne sees chat
    // traffic. A failed ASSERT leaves LogIn only, not the test that called it.
    ASSERT_NE(ReadOne(links)->body.GetString("UserName"), nullptr);
    ASSERT_TRUE(broker_->Do("login-disarm " + BrokerWord(client)));
  }

  // Holds the users file and, in NetConfigAnswers, the properties file.
  kx::testing::TempDir dir_{"kx-broker-chat"};
  // Starts at 100 to stay clear of the fixed ids 7 to 12 that the tests write out.
  uint32_t next_id_ = 100;
};

// Alice sends, Bob receives and Carol is the logged-in bystander who must hear nothing.
TEST_F(BrokerChatTest, RelaysByRecipient) {
  Links alice = OpenBoth(kClientName);
  Links bob = OpenBoth(kBob);
  Links carol = OpenBoth(kCarol);
  LogIn(alice, kClientName, "alice");
  LogIn(bob, kBob, "bob");
  LogIn(carol, kCarol, "carol");

  // The literal is split because a hex escape takes every hex digit that follows: "\xB6b" would be
  // read as one escape, too large for a char. The two escaped bytes are one UTF-8 letter, so the
  // test also shows that text passes through unchanged.
  const std::string text =
      "hi b\xC3\xB6"
      "b";
  ASSERT_TRUE(alice.write.Send(Request(kClientName, "CHAT",
                                       {{"Method", "SendMessage"},
                                        {"From", "alice"},
                                        {"DisplayName", "Alice"},
                                        {"To", "bob"},
                                        {"Message", text}},
                                       7)));
  // Five entries went in and three come out: "DisplayName" and "To" are left behind. The source is
  // the broker and not Alice's endpoint, so "From" is what tells Bob who wrote. Comparing keys
  // checks their order as well.
  auto got = ReadOne(bob);
  EXPECT_EQ(got->envelope.GetKind(), morvelta::kEnvelopeKindRequest);
  EXPECT_EQ(got->envelope.GetSourceEndpoint(), kBrokerName);
  EXPECT_EQ(got->envelope.GetSourceService(), "CHAT");
  EXPECT_EQ(got->envelope.GetDestinationEndpoint(), kBob);
  EXPECT_EQ(got->envelope.GetDestinationService(), "CHAT");
  EXPECT_EQ(got->keys, (std::vector<std::string>{"Method", "From", "Message"}));
  EXPECT_STREQ(got->body.GetString("Method"), "SendMessage");
  EXPECT_STREQ(got->body.GetString("From"), "alice");
  EXPECT_EQ(std::string(got->body.GetString("Message")), text);

  // A command reaches its recipient only.
  ASSERT_TRUE(alice.write.Send(Request(
      kClientName, "CHAT",
      {{"Method", "sendcommand"}, {"From", "alice"}, {"To", "bob"}, {"Message", "EchoOn"}}, 8)));
  // Sent as "sendcommand" and delivered as "SendCommand": the method is matched without regard to
  // case and goes out in the broker's own spelling.
  got = ReadOne(bob);
  EXPECT_STREQ(got->body.GetString("Method"), "SendCommand");
  EXPECT_STREQ(got->body.GetString("Message"), "EchoOn");

  // Nobody to reach: no "To" (and no conferences here), an unknown or absent user, another
  // method, no "Message".
  const std::vector<std::vector<Entry>> dropped = {
      {{"Method", "SendMessage"}, {"From", "alice"}, {"Message", "all"}},
      {{"Method", "SendMessage"}, {"From", "alice"}, {"To", ""}, {"Message", "all"}},
      {{"Method", "SendMessage"}, {"From", "alice"}, {"To", "mallory"}, {"Message", "x"}},
      {{"Method", "Other"}, {"From", "alice"}, {"To", "bob"}, {"Message", "x"}},
      {{"Method", "SendMessage"}, {"From", "alice"}, {"To", "bob"}},
  };
  // All five go out in a row without a wait between them; the quiet checks below then cover them
  // together.
  for (const auto& entries : dropped) {
    ASSERT_TRUE(alice.write.Send(Request(kClientName, "CHAT", entries, next_id_++)));
  }
  // Bob's 200 ms give the broker its time, so the other two links need only a short look. Carol's
  // link also shows that the earlier text and command missed her, and Alice's that a dropped chat
  // brings the sender no answer.
  EXPECT_TRUE(bob.read.Quiet(200));
  EXPECT_TRUE(carol.read.Quiet(50));
  EXPECT_TRUE(alice.read.Quiet(50));
}

// Bob has links but no login here: a push is addressed by endpoint name, so no user is needed.
TEST_F(BrokerChatTest, ControlPushes) {
  Links bob = OpenBoth(kBob);
  // The id in the answer is 0xF0000000, far above the ids the tests give their own requests.
  ASSERT_EQ(broker_->Command("chat-push " + BrokerWord(kBob) + " send system Welcome 1"),
            (std::vector<std::string>{"ok id=4026531840"}));
  auto got = ReadOne(bob);
  EXPECT_EQ(got->envelope.GetSourceEndpoint(), kBrokerName);
  EXPECT_EQ(got->keys, (std::vector<std::string>{"Method", "From", "Message", "Type"}));
  // Starts at 0 so that the 1 can only have come from the message.
  int32_t type = 0;
  EXPECT_TRUE(got->body.GetInt("Type", type));
  EXPECT_EQ(type, 1);

  ASSERT_TRUE(broker_->Do("chat-push " + BrokerWord(kBob) + " command alice EchoOn"));
  got = ReadOne(bob);
  EXPECT_STREQ(got->body.GetString("Method"), "SendCommand");
  EXPECT_EQ(got->body.GetString("Type"), nullptr);

  // The words after the endpoint are method, from, message, type and source endpoint. The last two
  // may be left out, but a source needs a type before it, hence the 0. Carol has no links in this
  // test, so the source can be a name that is not connected.
  ASSERT_TRUE(broker_->Do("chat-push " + BrokerWord(kBob) + " send x y 0 " + BrokerWord(kCarol)));
  got = ReadOne(bob);
  EXPECT_EQ(got->envelope.GetSourceEndpoint(), kCarol);

  // Refused in turn: an unknown method, a type that is not a number, a missing message and an
  // endpoint without links.
  EXPECT_FALSE(broker_->Do("chat-push " + BrokerWord(kBob) + " shout x y"));
  EXPECT_FALSE(broker_->Do("chat-push " + BrokerWord(kBob) + " send x y z"));
  EXPECT_FALSE(broker_->Do("chat-push " + BrokerWord(kBob) + " send x"));
  EXPECT_FALSE(broker_->Do("chat-push nobody send x y"));
}

// "NET_CONFIG": the server properties for "GetAppProps", "ConfigurationUpdated" for a client's
// configuration, and the endpoint properties clients set, in the control report.
TEST_F(BrokerChatTest, NetConfigAnswers) {
  Links alice = OpenBoth(kClientName);
  const std::string path = dir_.path() + "/props.json";
  // The temporary stream is destroyed at the end of the statement, which flushes and closes the
  // file before the broker is told to read it.
  std::ofstream(path, std::ios::binary) << R"({"authentication_method": "1", "skin_url": "x"})";
  ASSERT_EQ(broker_->Command("net-props " + BrokerWord(path)),
            (std::vector<std::string>{"ok props=2"}));
  ASSERT_TRUE(alice.write.Send(
      Request(kClientName, "NET_CONFIG", {{"Method", "GetAppProps"}, {"Name", "app"}}, 9)));
  // Unlike a relayed chat this is a reply, so it carries the id of its request, 9.
  auto got = ReadOne(alice);
  EXPECT_EQ(got->envelope.GetKind(), morvelta::kEnvelopeKindReply);
  EXPECT_EQ(got->envelope.GetMessageId(), 9u);
  EXPECT_STREQ(got->body.GetString("Method"), "SetProps");
  EXPECT_STREQ(got->body.GetString("authentication_method"), "1");
  EXPECT_STREQ(got->body.GetString("skin_url"), "x");

  ASSERT_TRUE(alice.write.Send(
      Request(kClientName, "NET_CONFIG", {{"Method", "UpdateConfiguration"}}, 10)));
  EXPECT_STREQ(ReadOne(alice)->body.GetString("Method"), "ConfigurationUpdated");

  // Setting endpoint properties brings no answer, so the control report is the only place to see
  // them. The second request has no "EpProperty", which the report shows as "-".
  ASSERT_TRUE(alice.write.Send(Request(
      kClientName, "NET_CONFIG",
      {{"Method", "SetProps"}, {"EpPropertyName", "Direct X"}, {"EpProperty", "a b"}}, 11)));
  ASSERT_TRUE(
      alice.write.Send(Request(kClientName, "NET_CONFIG",
                               {{"Method", "SetProps"}, {"EpPropertyName", "Audio Capture"}}, 12)));
  EXPECT_TRUE(alice.read.Quiet(200));
  // Words in the report are separated by blanks, so a blank inside a value is escaped: "a b"
  // becomes "a%20b".
  EXPECT_EQ(broker_->Command("net-reported"),
            (std::vector<std::string>{
                "prop endpoint=" + BrokerWord(kClientName) + " name=Direct%20X value=a%20b",
                "prop endpoint=" + BrokerWord(kClientName) + " name=Audio%20Capture value=-"}));
  // A property whose value is a number and not a string makes the broker refuse the file.
  std::ofstream(path, std::ios::binary) << R"({"n": 1})";
  EXPECT_FALSE(broker_->Do("net-props " + BrokerWord(path)));
}

}  // namespace
}  // namespace kxbroker::test
