// The group conference bodies of the reference script, both ways: each request the session
// builds equals its vector byte for byte, and each broker body the session reads leaves what
// it says.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/engine/core/message/container_test_support.h"
#include "tests/engine/session/group_fixture.h"
#include "tests/engine/session/session_vector_files.h"

namespace morvelta::testing {
namespace {

// The group vectors lie beside the session ones: the trailing "session/" is cut off and "group/"
// put in its place, so ".../session/" becomes ".../group/". An empty path means the source tree
// was not found and is handed on as it is. Without that early return the length would wrap below
// zero, substr would yield "", and the result "group/" would pass the check in SetUp.
std::string VectorDir() {
  const std::string session = test::SessionVectorDir();
  if (session.empty()) return session;
  return session.substr(0, session.size() - std::string("session/").size()) + "group/";
}

std::vector<uint8_t> Vector(const std::string& name) {
  return test::ReadHexFile(VectorDir() + name + ".hex");
}

class GroupVectorsTest : public GroupTest {
 protected:
  // The base SetUp runs first because it prepares the session that the tests use. A failed
  // assertion here keeps the test body from running, so no test compares against vectors that
  // cannot be found.
  void SetUp() override {
    GroupTest::SetUp();
    ASSERT_FALSE(VectorDir().empty()) << "source tree unknown";
  }
  // Entry by entry first (a capability blob opened too), so a failure names the field.
  static std::vector<std::string> Lines(const std::vector<uint8_t>& wire) {
    MessageContainer body;
    if (!body.Deserialize(wire)) return {"<unreadable>"};
    std::vector<std::string> lines = test::EntryLines(body);
    uint32_t length = 0;
    // The capability blob is itself a serialized container. Its entries are appended with a "caps
    // " prefix so that they can't be confused with outer entries. A blob that does not open adds
    // no lines, and the byte comparison in ExpectSent still covers it.
    if (const uint8_t* caps = body.GetBinary(kKeyClientCaps, length)) {
      MessageContainer inner;
      if (inner.Deserialize(std::span(caps, length))) {
        for (const std::string& line : test::EntryLines(inner)) lines.push_back("caps " + line);
      }
    }
    return lines;
  }
  // Exactly one recorded request may carry this method, so a test that sends the same method twice
  // must clear the transport in between. The assertion on the count leaves this helper but not the
  // calling test, which goes on with its next step.
  void ExpectSent(const std::string& method, const std::string& vector) {
    SCOPED_TRACE(vector);
    const auto sent = transport_.SentWithMethod(method);
    ASSERT_EQ(sent.size(), 1u) << method;
    EXPECT_EQ(Lines(sent[0].body), Lines(Vector(vector)));
    EXPECT_EQ(sent[0].body, Vector(vector));
  }
  // The file's bytes are delivered unchanged, so the session parses the script's own encoding. An
  // empty file fails here and nothing is delivered, and the caller then continues with the state
  // it had before.
  void FromBrokerVector(const std::string& name) {
    const std::vector<uint8_t> body = Vector(name);
    ASSERT_FALSE(body.empty()) << name;
    Deliver(kMsgConference, kEnvelopeKindRequest, body, kServiceMultiConference);
  }
};

// Pairs the ".entries" text of a vector with its ".hex" bytes, independently of the session. When
// this test fails too, the vector files or the container are the place to look before the session
// code.
TEST_F(GroupVectorsTest, EntriesBothWays) {
  for (const char* name :
       {"join_out", "join_joined", "join_owner", "join_refused", "reqinvite_out", "reqinvite_in",
        "group_invite_out", "invite_to_multi", "connect_receiver_out", "receiver_connected_relayed",
        "receiver_connected_direct", "receiver_connected_changed", "receiver_connected_left",
        "sender_connected", "send_parts_list", "send_parts_list_owner",
        "receiver_connected_default", "reject_request_in"}) {
    SCOPED_TRACE(name);
    test::ExpectEntriesBothWays(VectorDir() + name + ".entries", Vector(name));
  }
}

// One session is carried through the whole life of a joining user, and the steps build on each
// other: the event ids count on from one announcement to the next, and the participant list is
// read while the conference is still joined. Reordering the deliveries changes the expected ids.
TEST_F(GroupVectorsTest, TheJoiningUsersBodies) {
  ASSERT_EQ(session_->PlaceCall(kCallMultiJoin, kRoomName, kRoomPassword), 0);
  ExpectSent(kMethodJoin, "join_out");
  FromBrokerVector("join_joined");
  EXPECT_EQ(LastCode(), KXE_CALL_STATE);
  const ConferenceRecord& slot = session_->slot(0);
  EXPECT_EQ(slot.conference_name, kRoom);
  EXPECT_EQ(slot.user_name, kOwner);
  EXPECT_EQ(slot.display_name, "Olga");
  EXPECT_EQ(slot.caps.audio_send(), 1);

  Clear();
  ASSERT_EQ(session_->SendConnectReceiver("bob", 3), 0);
  ExpectSent(kMethodConnectReceiver, "connect_receiver_out");

  FromBrokerVector("receiver_connected_relayed");
  // LastEventId takes the id from the newest WM_KX_EVENT post, and the table returns the record
  // filed under it. This checks the post and the stored record together. The assertion that
  // follows guards the dereferences.
  auto record = Peers().Event(LastEventId());
  ASSERT_TRUE(record);
  EXPECT_EQ(record->user_name, "bob");
  EXPECT_EQ(record->stream_name, "strm-bob");
  EXPECT_EQ(record->type, 1);
  EXPECT_EQ(record->media_filter, 7);
  EXPECT_EQ(record->state, kPeerStateNew);
  EXPECT_EQ(record->caps.audio_send(), 1);
  FromBrokerVector("receiver_connected_direct");
  record = Peers().Event(LastEventId());
  ASSERT_TRUE(record);
  EXPECT_EQ(record->user_name, "carol");
  // A direct participant is announced with a host and port to connect to, where the relayed one
  // before came with a stream name.
  EXPECT_EQ(record->host, "127.0.0.1");
  EXPECT_EQ(record->port, 6000);
  EXPECT_EQ(record->state, kPeerStateNew);
  FromBrokerVector("receiver_connected_changed");
  record = Peers().Event(LastEventId());
  ASSERT_TRUE(record);
  EXPECT_EQ(record->media_filter, 1);
  EXPECT_EQ(record->state, kPeerStateChanged);
  FromBrokerVector("receiver_connected_left");
  record = Peers().Event(LastEventId());
  ASSERT_TRUE(record);
  EXPECT_EQ(record->state, kPeerStateLeft);
  // Four announcements have been delivered up to here: relayed, direct, changed and left. A change
  // or a departure takes an event id of its own, just as an arrival does.
  EXPECT_EQ(Peers().last_event_id(), 4);
  // A participant who set no filter yet comes with audio and video.
  FromBrokerVector("receiver_connected_default");
  record = Peers().Event(LastEventId());
  ASSERT_TRUE(record);
  EXPECT_EQ(record->media_filter, 0x300);
  EXPECT_EQ(record->state, kPeerStateNew);

  Deliver(kMsgPresence, kEnvelopeKindRequest, Vector("send_parts_list"), kServicePresence);
  EXPECT_EQ(ListNames(KXL_PARTICIPANTS), (std::vector<std::string>{"olga", "bob"}));
  // After a second list the table still holds two names and not four, so the rows of successive
  // lists do not pile up.
  Deliver(kMsgPresence, kEnvelopeKindRequest, Vector("send_parts_list_owner"), kServicePresence);
  EXPECT_EQ(ListNames(KXL_PARTICIPANTS), (std::vector<std::string>{"olga", "bob"}));

  ResetCalls();
  ASSERT_EQ(session_->PlaceCall(kCallPublicJoin, kRoomName, kRoomPassword), 0);
  FromBrokerVector("join_refused");
  EXPECT_EQ(LastCode(), KXE_BREAK_BAD_PASSWORD);
  // A refused join must give the slot back, otherwise the next call would find it taken.
  EXPECT_EQ(session_->slot(0).state, kSlotStateIdle);

  ResetCalls();
  ASSERT_EQ(session_->Join("ic", "", kJoinTypeIntercom, ""), 0);
  FromBrokerVector("join_joined");
  // The intercom address does not come with the join answer but in a message of its own, and it is
  // kept with the session's own data instead of in the conference slot.
  FromBrokerVector("sender_connected");
  EXPECT_EQ(session_->own().intercom_host, "127.0.0.1");
  EXPECT_EQ(session_->own().intercom_port, 5000);
  EXPECT_TRUE(Word() & KXS_CONFERENCE);
}

TEST_F(GroupVectorsTest, TheOwnersBodies) {
  ASSERT_EQ(session_->PlaceCall(kCallHotCreate, kRoomName, kRoomPassword), 0);
  // Creating a room takes two answers: the first names the created room, the second lets the owner
  // in. The first is built inline here, the second comes from a vector.
  FromBroker({{kKeyMethod, std::string(kMethodConferenceCreated)},
              {kKeyResult, 1},
              {kKeyName, std::string(kRoom)}});
  FromBrokerVector("join_owner");
  EXPECT_EQ(LastCode(), KXE_JOINED_AS_OWNER);

  Clear();
  FromBrokerVector("reqinvite_in");
  EXPECT_TRUE(Word() & KXS_JOINREQUEST);
  // The asking user waits in a slot apart from the owner's running conference. Note that user_name
  // holds a call id here, not a login name.
  const ConferenceRecord& asking = session_->slot(kJoinRequestSlot);
  EXPECT_EQ(asking.user_name, "quentin-callid");
  EXPECT_EQ(asking.display_name, "Quentin");
  EXPECT_EQ(asking.caps.audio_send(), 1);

  // The invited call id differs from the one that asked, so this step checks the bytes of an
  // invitation and not a link to the waiting request.
  ASSERT_EQ(session_->InviteToGroup("q-callid"), 0);
  ExpectSent(kMethodInvite, "group_invite_out");
}

TEST_F(GroupVectorsTest, TheInvitedUsersBodies) {
  ASSERT_EQ(session_->PlaceCall(kCallHotQuery, "olga-callid", ""), 0);
  ExpectSent(kMethodReqInvite, "reqinvite_out");

  // The invitation answers the request: joined at once.
  Clear();
  FromBrokerVector("invite_to_multi");
  const ConferenceRecord& invited = session_->slot(kInvitedSlot);
  EXPECT_EQ(invited.conference_name, kRoom);
  EXPECT_EQ(invited.user_name, kOwner);
  EXPECT_EQ(invited.join_name, kRoomName);
  EXPECT_EQ(invited.display_name, "Olga");
  EXPECT_EQ(invited.call_id, "olga-callid");
  EXPECT_EQ(invited.endpoint_name, "olga-endpoint");
  EXPECT_FALSE(invited.need_connect_info);
  EXPECT_EQ(invited.caps.audio_send(), 1);
  // This is the same vector as for a direct PlaceCall with the room's name and password. The join
  // built from the invitation's data must therefore come out byte for byte like one the user typed
  // in.
  ExpectSent(kMethodJoin, "join_out");
}

// The owner's answer to a request can also be a refusal, which reaches the client as a break code
// instead of leading to a join.
TEST_F(GroupVectorsTest, TheOwnersRefusalOfARequest) {
  ASSERT_EQ(session_->PlaceCall(kCallHotQuery, "olga-callid", ""), 0);
  FromBrokerVector("reject_request_in");
  EXPECT_EQ(LastCode(), KXE_BREAK_REJECTED);
}

}  // namespace
}  // namespace morvelta::testing
