// Binding the transport to the own endpoint name: the order of a good connect, each step that
// can fail, what a server switch drops, and the status checks that come back undelivered.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/core/endpoint/accept_endpoint.h"
#include "engine/session/machine_identity.h"
#include "engine/session/session_constants.h"
#include "engine/session/session_results.h"
#include "engine/session/temporary_name.h"
#include "tests/engine/session/session_fixture.h"

namespace morvelta::testing {
namespace {

class SessionConnectTest : public SessionTest {
 protected:
  void SetUp() override {
    SessionTest::SetUp();
    FakeTransport::Script script;
    script.listen_addresses = {AcceptEndpoint("127.0.0.1", 45001, "TCP"),
                               AcceptEndpoint("10.0.0.7", 45001, "TCP")};
    script.listeners = 2;
    transport_.SetScript(script);
    MakeSession();
  }
};

TEST_F(SessionConnectTest, AGoodConnectInOrder) {
  // The report of the connect is posted before the status check leaves.
  std::vector<std::size_t> sent_at_post;
  host_.SetReaction([&](const RecordingHost::Post&) {
    sent_at_post.push_back(transport_.SentRequests().size());
  });
  ASSERT_EQ(SwitchTo(), 0);

  const std::string name = session_->endpoint_name();
  ASSERT_TRUE(IsTemporaryName(name));
  std::vector<std::string> expected = {
      "Stop",  "NetShutdown",   "NetInitialize " + name, "RegisterStreamHandshake",
      "Start", "SetBrokerNames"};
  for (const SessionServiceBinding& binding : kServiceBindings) {
    expected.push_back("RegisterService " + std::string(binding.name) + " " +
                       HexNumber(binding.message));
  }
  for (const char* call : {"SetPeerServices", "WatchBrokerLinks 0x8102", "SetExpectedPeers",
                           "SetCredential", "SetPrompt", "SetDefaultRoute TEST:1",
                           "Send LOGIN CheckUserLoginStatus", "NetStartListening"}) {
    expected.push_back(call);
  }
  const std::vector<std::string> calls = transport_.Calls();
  // Before the connect, the switch's configuration load may have told the (stopped)
  // transport the broker names; the connect proper starts with the stop.
  const auto first = std::find(calls.begin(), calls.end(), "Stop");
  ASSERT_NE(first, calls.end());
  EXPECT_EQ(std::vector<std::string>(first, calls.end()), expected);

  EXPECT_EQ(host_.Words(), (std::vector<uint32_t>{KXE_NOANSWER}));
  EXPECT_EQ(sent_at_post, (std::vector<std::size_t>{0}));
  const auto checks = transport_.SentWithMethod(kMethodCheckUserLoginStatus);
  ASSERT_EQ(checks.size(), 1u);
  EXPECT_EQ(checks[0].service, kServiceLogin);
  EXPECT_EQ(checks[0].tag, kLoginTag);
  EXPECT_EQ(checks[0].destination, "TEST:1");
  EXPECT_EQ(checks[0].time_to_live_ms, kRequestTimeToLiveMs);
  EXPECT_TRUE(session_->timers().DeadlineOf(kTimerLoginStatus).has_value());

  EXPECT_EQ(transport_.Credential(), MachineIdentityFromFile(machine_id_path_.c_str()));
  EXPECT_EQ(transport_.Credential().size(), 32u);
  EXPECT_NE(transport_.Prompt(), nullptr);
  EXPECT_EQ(transport_.BrokerNames(), (std::vector<std::string>{"TEST:1"}));
  // Others reach only the peer services, and no one else's link is taken before a call.
  EXPECT_EQ(transport_.PeerServices(), (std::vector<std::string>{"CONFERENCE", "CLIENT"}));
  EXPECT_TRUE(transport_.ExpectedPeers().empty());

  // The own endpoint: its accept entry as stored, its connect entries the listen addresses.
  EXPECT_EQ(Routes(name.c_str()), (std::vector<std::string>{"127.0.0.1:45001", "10.0.0.7:45001"}));
  ASSERT_EQ(session_->own().endpoints.size(), 2u);
  EXPECT_EQ(session_->own().endpoints[1].host, "10.0.0.7");
  EndpointList own(name.c_str(), ConfigKey::kCurrentUser);
  ASSERT_EQ(own.AcceptCount(), 1);
  const auto accept = own.GetAccept(1);
  ASSERT_NE(accept, nullptr);
  EXPECT_STREQ(accept->GetHost(), "ALL CURRENT");
  EXPECT_EQ(accept->GetPort(), 4443);
  EXPECT_STREQ(accept->GetProtocol(), "TCP");

  EXPECT_EQ(ReadText("Current configuration", "Server"), "TEST");
  EXPECT_EQ(ReadText("Current configuration\\Servers\\TEST", "HomeBroker"), "TEST:1");
  EXPECT_EQ(ReadText("Current configuration\\Servers\\TEST", "Endpoint"), name);
}

TEST_F(SessionConnectTest, TheCredentialIsTheIdentityFollowedByTheKey) {
  ASSERT_EQ(SwitchTo(), 0);
  session_->mutable_server().key = "0123456789ABCDEF";
  ASSERT_EQ(session_->Connect(), 0);
  EXPECT_EQ(transport_.Credential(), session_->identity() + "0123456789ABCDEF");
}

TEST_F(SessionConnectTest, EachFailingStep) {
  struct Case {
    const char* name;
    FakeTransport::Script script;
    int result;
  };
  std::vector<Case> cases(6);
  cases[0] = {"net core", {}, -3};
  cases[0].script.net_initialize = false;
  cases[1] = {"stream handshake", {}, -3};
  cases[1].script.stream_handshake = -1;
  cases[2] = {"transport start", {}, -4};
  cases[2].script.start = false;
  cases[3] = {"a service", {}, -5};
  cases[3].script.refuse_service = kServicePing;
  cases[4] = {"credential", {}, -6};
  cases[4].script.credential = false;
  cases[5] = {"proxy prompt", {}, -7};
  cases[5].script.prompt = false;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    transport_.SetScript(c.script);
    transport_.Clear();
    host_.Clear();
    EXPECT_EQ(SwitchTo(), c.result);
    EXPECT_FALSE(session_->switching());
    EXPECT_TRUE(host_.Posts().empty());
    EXPECT_TRUE(transport_.SentRequests().empty());
    // Left unconnected: the keep-alive sends nothing either.
    session_->SendKeepAlive();
    EXPECT_TRUE(transport_.SentRequests().empty());
  }
}

// Whatever arrives for the connection being replaced is dropped without a report.
TEST_F(SessionConnectTest, AMessageDuringASwitchIsDropped) {
  bool injected = false;
  transport_.SetStartHook([&] {
    ASSERT_TRUE(session_->switching());
    kx::Message ping =
        MakeEnvelopeMessage(kMsgPing, kEnvelopeKindRequest, "TEST:1", session_->endpoint_name(),
                            kServicePing, Body({{kKeyMethod, std::string("Ping")}}));
    session_->HandleThreadMessage(ping);
    injected = true;
  });
  ASSERT_EQ(SwitchTo(), 0);
  EXPECT_TRUE(injected);
  EXPECT_EQ(host_.Words(), (std::vector<uint32_t>{KXE_NOANSWER}));
  EXPECT_FALSE(session_->switching());
}

// A new server drops the old own name's stored ways and takes a fresh temporary name.
TEST_F(SessionConnectTest, ASwitchForgetsTheOldName) {
  ASSERT_EQ(SwitchTo(), 0);
  const std::string first = session_->endpoint_name();
  ASSERT_FALSE(Routes(first.c_str()).empty());
  ASSERT_EQ(SwitchTo("OTHR:3"), 0);
  EXPECT_NE(session_->endpoint_name(), first);
  EXPECT_TRUE(Routes(first.c_str()).empty());
  EXPECT_EQ(session_->server().home_broker, "OTHR:3");
  EXPECT_EQ(ReadText("Current configuration", "Server"), "OTHR");
}

TEST_F(SessionConnectTest, ReturnedStatusChecksCountOnlyForTheHomeBroker) {
  AddBroker("TEST:2", 6002, 5);
  ASSERT_EQ(SwitchTo(), 0);
  const std::vector<uint8_t> check = Body({{kKeyMethod, std::string(kMethodCheckUserLoginStatus)}});
  struct Case {
    const char* name;
    const char* destination;
    std::vector<uint8_t> body;
    int lost;
    uint32_t code;
    const char* home;
  };
  const Case cases[] = {
      {"to the home broker", "TEST:1", check, 1, kResultAlive, "TEST:1"},
      {"to another broker", "TEST:2", check, 1, kResultAlive, "TEST:1"},
      {"another method", "TEST:1", Body({{kKeyMethod, std::string("LoginUser")}}), 1, kResultAlive,
       "TEST:1"},
      // The second lost check moves the session to the next broker.
      {"method in other case", "TEST:1", Body({{kKeyMethod, std::string("checkuserloginstatus")}}),
       0, KXE_NEXT_SERVER, "TEST:2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto returned = MakeEnvelope(kEnvelopeKindReturned, session_->endpoint_name(), c.destination,
                                 kServiceLogin, c.body);
    session_->Dispatch(kMsgLogin, returned->view);
    EXPECT_EQ(session_->last_code(), c.code);
    EXPECT_EQ(session_->lost_status_checks(), c.lost);
    EXPECT_EQ(session_->server().home_broker, c.home);
  }
}

}  // namespace
}  // namespace morvelta::testing
