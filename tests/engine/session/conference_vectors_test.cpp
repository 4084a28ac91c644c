// The call bodies of the reference script, both ways: each request the session builds equals
// its vector byte for byte, and each broker body the session reads leaves what it says.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/engine/core/message/container_test_support.h"
#include "tests/engine/session/call_fixture.h"
#include "tests/engine/session/session_vector_files.h"

namespace morvelta::testing {
namespace {

// Swaps the last directory: ".../session/" becomes ".../conference/". The empty path is returned
// early because adding "conference/" to it would give a non-empty string, and the check in SetUp
// would no longer notice that the source tree is unknown.
std::string VectorDir() {
  const std::string session = test::SessionVectorDir();
  if (session.empty()) return session;
  return session.substr(0, session.size() - std::string("session/").size()) + "conference/";
}

std::vector<uint8_t> Vector(const std::string& name) {
  return test::ReadHexFile(VectorDir() + name + ".hex");
}

class ConferenceVectorsTest : public CallTest {
 protected:
  // The base fixture comes first, since it prepares the session. A fatal failure here keeps the
  // test body from running.
  void SetUp() override {
    CallTest::SetUp();
    ASSERT_FALSE(VectorDir().empty()) << "source tree unknown";
  }
  // The bytes of the one request sent with `method`.
  std::vector<uint8_t> Sent(const std::string& method) {
    // Exactly one request is expected since the last Clear. With none the result is empty, and
    // with several it is the body of the newest, so the comparison that follows still has
    // something to show.
    const auto sent = transport_.SentWithMethod(method);
    EXPECT_EQ(sent.size(), 1u) << method;
    return sent.empty() ? std::vector<uint8_t>() : sent.back().body;
  }
  // Entry by entry first (a capability blob opened too), so a failure names the field.
  static std::vector<std::string> Lines(const std::vector<uint8_t>& wire) {
    MessageContainer body;
    // A body that cannot be read becomes a single marker line instead of an empty list, which
    // would look like a body without entries.
    if (!body.Deserialize(wire)) return {"<unreadable>"};
    std::vector<std::string> lines = test::EntryLines(body);
    uint32_t length = 0;
    if (const uint8_t* caps = body.GetBinary(kKeyClientCaps, length)) {
      MessageContainer inner;
      // A capability blob that does not open adds no "caps" lines; the comparison of whole bodies
      // in ExpectSent still covers its bytes.
      if (inner.Deserialize(std::span(caps, length))) {
        for (const std::string& line : test::EntryLines(inner)) lines.push_back("caps " + line);
      }
    }
    return lines;
  }
  void ExpectSent(const std::string& method, const std::string& vector) {
    SCOPED_TRACE(vector);
    const std::vector<uint8_t> sent = Sent(method);
    EXPECT_EQ(Lines(sent), Lines(Vector(vector)));
    // The lines above tell which entry differs; this comparison also catches differences that the
    // lines do not show.
    EXPECT_EQ(sent, Vector(vector));
  }
  void FromBrokerVector(const std::string& name) {
    Deliver(kMsgConference, kEnvelopeKindRequest, Vector(name), kServiceConference);
  }
  void LogInAs(const std::string& user) {
    DeliverLoginAnswer({{kKeyResult, 0}, {kKeyUserName, user}});
    // The timer is cancelled so that the book search cannot add requests of its own, and the Clear
    // after it lets the test count from nothing.
    session_->timers().Cancel(kTimerBookSearch);
    Clear();
  }
};

TEST_F(ConferenceVectorsTest, EntriesBothWays) {
  // Each name needs both an ".entries" and a ".hex" file in the conference directory.
  for (const char* name :
       {"create_private", "create_broadcast", "create_hot", "conference_created", "invite_out",
        "invite_in", "accept_out", "accept_in", "reject_out", "reject_in", "hangup",
        "delete_conference", "conference_deleted", "kick", "ignore", "conference_ping"}) {
    SCOPED_TRACE(name);
    test::ExpectEntriesBothWays(VectorDir() + name + ".entries", Vector(name));
  }
}

TEST_F(ConferenceVectorsTest, TheCallersRequests) {
  ASSERT_EQ(session_->PlaceCall(kCallPrivate, kBobCallId, ""), 0);
  ExpectSent(kMethodCreateConference, "create_private");
  // The broker's answer is what sets off the invitation: no call is made between the create
  // request and the "invite_out" check below.
  FromBrokerVector("conference_created");
  EXPECT_EQ(session_->slot(0).conference_name, kConferenceName);
  ExpectSent(kMethodInvite, "invite_out");

  Clear();
  session_->DeleteConference(kConferenceName);
  ExpectSent(kMethodDeleteConference, "delete_conference");
  // Unlike DeleteConference, the calls from here on are given no conference name, so slot 0 is
  // made the current one first.
  session_->set_current_slot(0);
  session_->Kick("carol");
  session_->Ignore("carol");
  ExpectSent(kMethodKick, "kick");
  ExpectSent(kMethodIgnore, "ignore");
  // The flag is raised by hand, because no accepted call has put the session into a conference at
  // this point.
  session_->RaiseFlags(KXS_CONFERENCE);
  session_->PingConference();
  ExpectSent(kMethodPing, "conference_ping");
  session_->Hangup();
  ExpectSent(kMethodHangup, "hangup");

  // The caller reads the callee's accept: "DirectConnect" 1 mirrored, the callee's caps kept.
  Clear();
  // Set by hand so that the accept below finds slot 0 in the accepted state after the hangup
  // above.
  session_->slot(0).state = kSlotStateAccepted;
  FromBrokerVector("accept_in");
  EXPECT_EQ(session_->slot(0).connection_mode, kModeConnectBoth);
  EXPECT_EQ(session_->slot(0).caps.audio_send(), 7);
  EXPECT_TRUE(Word() & KXS_CONFERENCE);

  FromBrokerVector("conference_deleted");
  EXPECT_EQ(session_->slot(0).conference_name, "");
  // The slot has already lost its conference name here, and the reject must still be reported as
  // busy.
  FromBrokerVector("reject_in");
  EXPECT_EQ(LastCode(), KXE_BREAK_BUSY);
}

TEST_F(ConferenceVectorsTest, TheOtherCreates) {
  ASSERT_EQ(session_->PlaceCall(kCallBroadcast, "", ""), 0);
  ExpectSent(kMethodCreateConference, "create_broadcast");
  // Without this the first create would still be on record, and ExpectSent takes exactly one
  // request per method.
  ResetCalls();
  ASSERT_EQ(session_->PlaceCall(kCallHotCreate, "@c_lobby", "s3cret"), 0);
  ExpectSent(kMethodCreateConference, "create_hot");
}

TEST_F(ConferenceVectorsTest, TheCalleesSide) {
  // The invitation comes from alice, so this side has to be logged in as somebody else.
  LogInAs("bob");
  FromBrokerVector("invite_in");
  // An incoming invitation lands in slot 1, while the caller's own conference in the tests above
  // uses slot 0.
  const ConferenceRecord& invited = session_->slot(1);
  EXPECT_EQ(invited.conference_name, kConferenceName);
  EXPECT_EQ(invited.user_name, kAlice);
  // An invitation does not settle the path yet: the mode stays undecided and connection details
  // are still wanted.
  EXPECT_EQ(invited.connection_mode, kModeUndecided);
  EXPECT_TRUE(invited.need_connect_info);
  EXPECT_EQ(invited.caps.audio_send(), 7);
  // Compared with the own record instead of a literal, so the expectation follows the bandwidth
  // this session is set to.
  EXPECT_EQ(invited.caps.bandwidth_kbps(), session_->own().caps.bandwidth_kbps());

  // The probe found no direct path: relayed.
  session_->slot(1).connection_mode = kModeRelay;
  session_->SetInvited(true);
  ASSERT_EQ(session_->Accept(), 0);
  ExpectSent(kMethodAccept, "accept_out");

  Clear();
  // The accept above has used this slot, so it goes back to idle before the same invitation is
  // turned down.
  session_->slot(1).state = kSlotStateIdle;
  session_->SetInvited(true);
  session_->Reject("", "");
  ExpectSent(kMethodReject, "reject_out");
}

}  // namespace
}  // namespace morvelta::testing
