// The session's dispatch: what each envelope kind and body gives under each thread message,
// the method rules, the "PING" service, and who may send what.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/session/session_constants.h"
#include "engine/session/session_results.h"
#include "tests/engine/session/session_fixture.h"

namespace morvelta::testing {
namespace {

constexpr uint32_t kDropped = 0xFFFFFFFF;
constexpr int kKindUnknown = 5;
// An internal code no handler reports: what the last report was before a dispatch.
constexpr uint32_t kMarkerCode = 0x2FFF;

class SessionDispatchTest : public SessionTest {
 protected:
  void SetUp() override {
    SessionTest::SetUp();
    MakeSession();
    ASSERT_EQ(SwitchTo(), 0);
    session_->PostStatus(kResultAlive, 0);  // online, so that every code shows in the word
    host_.Clear();
  }

  // The code the session reported for an envelope (the low word), or kDropped when it
  // reported nothing and changed nothing.
  uint32_t Outcome(uint32_t message_number, const IncomingEnvelope& envelope) {
    session_->PostStatus(kMarkerCode, 0);
    host_.Clear();
    session_->Dispatch(message_number, envelope);
    return session_->last_code() != kMarkerCode ? session_->last_code() : kDropped;
  }

  uint32_t Outcome(uint32_t message_number, int kind, const std::vector<uint8_t>& body,
                   const std::string& service, const std::string& source = "") {
    const std::string from = source.empty() ? session_->server().home_broker : source;
    auto made = MakeEnvelope(kind, from, session_->endpoint_name(), service, body);
    return Outcome(message_number, made->view);
  }
};

TEST_F(SessionDispatchTest, EnvelopeKindsAndBodies) {
  const std::vector<uint8_t> unreadable = {0x05, 0x00, 0x00, 0x00, 0xFF, 0xFF};
  const std::vector<uint8_t> unknown = Body({{kKeyMethod, std::string("NoSuchMethod")}});
  const std::vector<uint8_t> no_method = Body({{kKeyResult, 0}});
  // A returned envelope reports a time-out; with no connect failure known for the home broker
  // that is counted and reported as the internal "time-out counted" (see the status tests).
  struct Service {
    uint32_t number;
    const char* name;
    uint32_t returned;
    uint32_t unreadable;
    uint32_t unknown;              // a body whose Method the service does not know, or none
    uint32_t request_unknown = 0;  // the same in a request, when it differs
  };
  const Service services[] = {
      {kMsgLogin, kServiceLogin, kResultAlive, KXE_UNKNOWN_METHOD, KXE_UNKNOWN_METHOD},
      {kMsgEndpointReg, kServiceEndpointReg, kResultAlive, KXE_BAD_REPLY, KXE_UNKNOWN_METHOD},
      {kMsgConference, kServiceConference, kResultAlive, KXE_BAD_REPLY, KXE_UNKNOWN_METHOD},
      {kMsgConference, kServiceMultiConference, kResultAlive, KXE_BAD_REPLY, KXE_UNKNOWN_METHOD},
      {kMsgPresence, kServicePresence, kResultAlive, KXE_BAD_REPLY, KXE_UNKNOWN_METHOD},
      {kMsgNetConfig, kServiceNetConfig, kResultAlive, KXE_BAD_REPLY, KXE_UNKNOWN_METHOD},
      {kMsgPing, kServicePing, kResultAlive, KXE_BAD_REPLY, KXE_UNKNOWN_METHOD},
      // "CHAT" queues by "Message" whatever the Method: without one nothing is queued.
      {kMsgChat, kServiceChat, kResultAlive, KXE_BAD_REPLY, kResultChatNotQueued},
      // "CLIENT" takes one request; any other is no news, as is every reply.
      {kMsgClient, kServiceClient, kResultClientNoNews, KXE_BAD_REPLY, kResultConferenceNoNews,
       kResultClientNoNews},
  };
  // "CLIENT" is spoken between peers: give the test's source a slot.
  session_->slot(kInvitedSlot).endpoint_name = session_->server().home_broker;
  for (const Service& s : services) {
    SCOPED_TRACE(s.name);
    kx::Message none;
    none.msg = s.number;
    session_->PostStatus(kMarkerCode, 0);
    session_->HandleThreadMessage(none);
    EXPECT_EQ(session_->last_code(), static_cast<uint32_t>(KXE_TRANSPORT_ERROR));

    EXPECT_EQ(Outcome(s.number, kEnvelopeKindReturned, unknown, s.name), s.returned);
    EXPECT_EQ(Outcome(s.number, kKindUnknown, unknown, s.name),
              static_cast<uint32_t>(KXE_BAD_STATUS));
    EXPECT_EQ(Outcome(s.number, kEnvelopeKindReply, unreadable, s.name), s.unreadable);
    EXPECT_EQ(Outcome(s.number, kEnvelopeKindReply, unknown, s.name), s.unknown);
    EXPECT_EQ(Outcome(s.number, kEnvelopeKindReply, no_method, s.name), s.unknown);
    // A ping request is answered by the transport; the session only reports it.
    EXPECT_EQ(Outcome(s.number, kEnvelopeKindRequest, unknown, s.name),
              s.number == kMsgPing     ? static_cast<uint32_t>(KXE_PING_ANSWER)
              : s.request_unknown != 0 ? s.request_unknown
                                       : s.unknown);
  }
  // Numbers that name no service are left alone.
  EXPECT_EQ(Outcome(0x8001, kEnvelopeKindReply, unknown, kServiceLogin), kDropped);
  EXPECT_EQ(Outcome(0x800A, kEnvelopeKindReply, unknown, kServiceLogin), kDropped);
}

TEST_F(SessionDispatchTest, MethodsCompareWithoutCase) {
  struct Case {
    uint32_t number;
    const char* service;
    int kind;
    const char* method;
    uint32_t code;
  };
  const Case cases[] = {
      {kMsgLogin, kServiceLogin, kEnvelopeKindReply, "USERLOGGEDIN", KXE_BAD_REPLY},
      {kMsgLogin, kServiceLogin, kEnvelopeKindRequest, "userloggedin", KXE_BAD_REPLY},
      {kMsgLogin, kServiceLogin, kEnvelopeKindReply, "UserLoggedin ", KXE_UNKNOWN_METHOD},
      {kMsgPing, kServicePing, kEnvelopeKindReply, "PING", kResultAlive},
      {kMsgPing, kServicePing, kEnvelopeKindReply, "ping", kResultAlive},
      {kMsgPing, kServicePing, kEnvelopeKindReply, "Pong", KXE_UNKNOWN_METHOD},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method);
    // "UserLoggedin" without a Result is a bad reply: the method was recognised.
    EXPECT_EQ(Outcome(c.number, c.kind, Body({{kKeyMethod, std::string(c.method)}}), c.service),
              c.code);
  }
}

// "CONFERENCE" (and "MULTI_CONFERENCE", whose answers it handles) compares its methods exactly:
// an "INVITE" is no invitation.
TEST_F(SessionDispatchTest, ConferenceMethodsCompareExactly) {
  struct Case {
    const char* service;
    const char* method;
    uint32_t code;
  };
  const Case cases[] = {
      {kServiceConference, "INVITE", KXE_UNKNOWN_METHOD},
      {kServiceConference, "invite", KXE_UNKNOWN_METHOD},
      {kServiceConference, "Invite ", KXE_UNKNOWN_METHOD},
      {kServiceMultiConference, "invitetomulti", KXE_UNKNOWN_METHOD},
      {kServiceConference, "CONFERENCEDELETED", KXE_UNKNOWN_METHOD},
      {kServiceConference, "useraccessibleon", KXE_UNKNOWN_METHOD},
      {kServiceConference, "CONFIGURATIONUPDATED", KXE_UNKNOWN_METHOD},
      {kServiceConference, "Invite", kResultConferenceNoNews},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method);
    const std::vector<uint8_t> body = Body({{kKeyMethod, std::string(c.method)},
                                            {kKeyConference, std::string("c1@TEST:1")},
                                            {kKeyName, std::string("mallory")},
                                            {kKeyUserName, std::string("mallory")},
                                            {kKeyType, 5}});
    EXPECT_EQ(Outcome(kMsgConference, kEnvelopeKindRequest, body, c.service), c.code);
    const bool taken = c.code != KXE_UNKNOWN_METHOD;
    EXPECT_EQ(session_->slot(kInvitedSlot).conference_name, taken ? "c1@TEST:1" : "");
    EXPECT_EQ((session_->status_word() & KXS_INVITEPENDING) != 0, taken);
  }
}

TEST_F(SessionDispatchTest, PingReplyEndsThePingTimerAndARequestIsReported) {
  session_->timers().Arm(kTimerPing);
  session_->timers().Arm(kTimerLoginStatus);
  transport_.Clear();
  EXPECT_EQ(Outcome(kMsgPing, kEnvelopeKindRequest, Body({{kKeyMethod, std::string("Ping")}}),
                    kServicePing),
            static_cast<uint32_t>(KXE_PING_ANSWER));
  EXPECT_TRUE(session_->timers().DeadlineOf(kTimerPing).has_value());
  EXPECT_EQ(host_.Words(), (std::vector<uint32_t>{KXS_ONLINE | KXE_PING_ANSWER}));
  EXPECT_TRUE(transport_.SentRequests().empty());  // the session itself sends nothing back

  EXPECT_EQ(Outcome(kMsgPing, kEnvelopeKindReply, Body({{kKeyMethod, std::string("Ping")}}),
                    kServicePing),
            kResultAlive);
  EXPECT_FALSE(session_->timers().DeadlineOf(kTimerPing).has_value());
  EXPECT_TRUE(session_->timers().DeadlineOf(kTimerLoginStatus).has_value());
  EXPECT_TRUE(host_.Posts().empty());
}

// Broker services are taken from the brokers the session knows; "CLIENT" from the other party
// of a slot. What anyone else sends is dropped without a report.
TEST_F(SessionDispatchTest, WhoMaySpeak) {
  AddBroker("TEST:2", 6002, 5);
  LoadServerList("TEST", session_->mutable_server().brokers);
  ASSERT_TRUE(session_->server().brokers.Contains("TEST:2"));
  // A conference this user created: its broker speaks for it. The broker part of an
  // invitation's conference makes no broker.
  session_->slot(kOwnCallSlot).conference_name = "room@CONF:9";
  session_->slot(kOwnCallSlot).trusted_broker = "CONF:9";
  session_->slot(kInvitedSlot).conference_name = "call@PUSHED:4";
  session_->slot(kInvitedSlot).endpoint_name = "peer-endpoint";

  struct Source {
    const char* name;
    const char* endpoint;
    bool broker;
    bool peer;
  };
  const Source sources[] = {
      {"home broker", "TEST:1", true, false},
      {"listed broker", "TEST:2", true, false},
      {"conference broker", "CONF:9", true, false},
      {"peer", "peer-endpoint", false, true},
      {"stranger", "TEST:9", false, false},
      {"own name", "", false, false},
      {"invitation's broker", "PUSHED:4", false, false},
  };
  struct Service {
    uint32_t number;
    const char* name;
    bool peer_service;
  };
  const Service services[] = {
      {kMsgEndpointReg, kServiceEndpointReg, false},
      {kMsgLogin, kServiceLogin, false},
      {kMsgNetConfig, kServiceNetConfig, false},
      {kMsgConference, kServiceConference, false},
      {kMsgConference, kServiceMultiConference, false},
      {kMsgPing, kServicePing, false},
      {kMsgChat, kServiceChat, false},
      {kMsgClient, kServiceClient, true},
      {kMsgPresence, kServicePresence, false},
  };
  const std::vector<uint8_t> ping = Body({{kKeyMethod, std::string("Ping")}});
  for (const Service& service : services) {
    for (const Source& source : sources) {
      SCOPED_TRACE(std::string(service.name) + " from " + source.name);
      const std::string from =
          source.endpoint[0] != '\0' ? source.endpoint : session_->endpoint_name();
      const bool taken = service.peer_service ? source.peer : source.broker;
      for (const int kind : {kEnvelopeKindRequest, kEnvelopeKindReply}) {
        const uint32_t outcome = Outcome(service.number, kind, ping, service.name, from);
        if (taken) {
          EXPECT_NE(outcome, kDropped);
        } else {
          EXPECT_EQ(outcome, kDropped);
          EXPECT_TRUE(host_.Posts().empty());
        }
      }
    }
  }
  // Returned envelopes are the own requests coming back: taken whoever is named.
  EXPECT_EQ(Outcome(kMsgLogin, kEnvelopeKindReturned, ping, kServiceLogin, "TEST:9"), kResultAlive);
  transport_.SetConnectFailure("TEST:1", kConnectFailureRefused);
  EXPECT_EQ(Outcome(kMsgChat, kEnvelopeKindReturned, ping, kServiceChat, "TEST:9"),
            static_cast<uint32_t>(KXE_CONNECT_REFUSED));
}

// A stranger's login answer changes nothing: not the word, not the own user, not the timers.
TEST_F(SessionDispatchTest, StrangersLoginAnswerChangesNothing) {
  session_->timers().Arm(kTimerLoginStatus);
  const uint32_t word = session_->status_word();
  const int32_t no_answer = session_->no_answer_count();
  auto made = MakeEnvelope(kEnvelopeKindReply, "STRANGER", session_->endpoint_name(), kServiceLogin,
                           Body({{kKeyMethod, std::string(kMethodUserLoggedin)},
                                 {kKeyResult, 0},
                                 {kKeyUserName, std::string("mallory")},
                                 {kKeyRights, 0x3F1}}));
  session_->Dispatch(kMsgLogin, made->view);
  EXPECT_EQ(session_->status_word(), word);
  EXPECT_EQ(session_->no_answer_count(), no_answer);
  EXPECT_TRUE(session_->own().user_name.empty());
  EXPECT_FALSE(session_->login_answered());
  EXPECT_TRUE(session_->timers().DeadlineOf(kTimerLoginStatus).has_value());
  EXPECT_TRUE(host_.Posts().empty());
}

}  // namespace
}  // namespace morvelta::testing
