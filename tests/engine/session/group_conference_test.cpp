// Group conferences on the fake transport and fake channels, with a hand-driven clock: joining
// and the broker's answers, requests to be invited and invitations, the participants' events,
// the streams the receivers open, and the table's bound.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/net/stream/stream_constants.h"
#include "tests/engine/session/group_fixture.h"

namespace morvelta::testing {
namespace {

// Polls once a millisecond on the real clock, since it waits for another thread and the tests'
// hand-driven clock would not move by itself. The 20 seconds only bound a hanging test. The result
// must be asserted, because a timeout is reported as false and nothing else.
bool WaitUntil(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// ---- Joining -------------------------------------------------------------------------------

TEST_F(GroupTest, EachJoinKindSendsItsTypeAndConnectsItsWay) {
  // Every kind is followed through two stages: the request PlaceCall sends and the state it leaves
  // in slot 0, then what the broker's answer starts. kCallMultiJoin differs from the other four:
  // its slot is kSlotKindHot and only the send channel connects.
  struct Case {
    int32_t kind;
    int32_t type;
    int32_t slot_kind;
    std::vector<FakeChannelFactory::Side> started;  // media connects to the broker
  };
  const Case cases[] = {
      {kCallPublicJoin, 4, kSlotKindJoined, {Side::kSend, Side::kReceive}},
      {kCallMultiJoin, 5, kSlotKindHot, {Side::kSend}},
      {kCallFreeJoin, 2, kSlotKindJoined, {Side::kSend, Side::kReceive}},
      {kCallVipJoin, 7, kSlotKindJoined, {Side::kSend, Side::kReceive}},
      {kCallHalfPrivateJoin, 3, kSlotKindJoined, {Side::kSend, Side::kReceive}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    ResetCalls();
    // A join timer left from the case before would make the check after PlaceCall pass without
    // this join having armed it.
    session_->timers().Cancel(kTimerJoin);
    // The fake's list of starts grows over all the cases, so this case's own starts are those from
    // this index on.
    const std::size_t starts_before = channels_.Starts().size();
    ASSERT_EQ(session_->PlaceCall(c.kind, kRoomName, kRoomPassword), 0);
    const auto sent = transport_.SentWithMethod(kMethodJoin);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].service, kServiceConference);
    EXPECT_EQ(sent[0].source_service, kServiceMultiConference);
    EXPECT_EQ(sent[0].tag, "15");
    EXPECT_EQ(sent[0].destination, "TEST:1");
    EXPECT_EQ(sent[0].time_to_live_ms, 20000u);
    const MessageContainer body = SentBody(kMethodJoin);
    EXPECT_EQ(Int(body, kKeyType), c.type);
    EXPECT_EQ(Text(body, kKeyPassword), kRoomPassword);
    EXPECT_EQ(Text(body, kKeyName), kRoomName);
    EXPECT_EQ(Text(body, kKeyUserName), kAlice);
    EXPECT_EQ(AudioSend(body), 1);
    EXPECT_EQ(session_->slot(0).kind, c.slot_kind);
    EXPECT_EQ(session_->slot(0).state, kSlotStateSent);
    // A timer that is not armed reads as due, as the check after the answer shows. False therefore
    // means that the join timer is running.
    EXPECT_FALSE(session_->timers().IsDue(kTimerJoin));

    JoinAnswer(kJoinResultJoined);
    EXPECT_EQ(LastCode(), KXE_CALL_STATE);
    EXPECT_TRUE(session_->timers().IsDue(kTimerJoin));
    EXPECT_TRUE(Word() & KXS_CONFERENCE);
    EXPECT_EQ(session_->current_slot(), kOwnCallSlot);
    const ConferenceRecord& slot = session_->slot(0);
    // The request carried kRoomName. With the answer the slot holds kRoom, the name that later
    // requests about this conference use.
    EXPECT_EQ(slot.conference_name, kRoom);
    EXPECT_EQ(slot.user_name, kOwner);
    EXPECT_EQ(slot.display_name, "Olga");
    EXPECT_EQ(slot.state, kSlotStateMedia);
    const auto starts = channels_.Starts();
    std::vector<Side> started;
    for (std::size_t i = starts_before; i < starts.size(); ++i) {
      EXPECT_EQ(starts[i].how, FakeChannelFactory::How::kConnect);
      EXPECT_EQ(starts[i].conference, kRoom);
      started.push_back(starts[i].side);
    }
    // Compared in order: where both channels start, the send channel must come first.
    EXPECT_EQ(started, c.started);
    // One message for the conference, even when two channels were started.
    EXPECT_EQ(Media(), std::vector<uintptr_t>{KXM_MEDIA_CONNECTED});
  }
}

TEST_F(GroupTest, TheJoinAnswersRefusals) {
  // Each row gives the broker's result and the one event code the program sees for it. Several
  // results share a code: 9, 10, 1101, 1104, 2001 and 9999 all end as KXE_BREAK_NO_RESOURCES,
  // while 11 and 411 have codes of their own next to similar ones.
  struct Case {
    int32_t result;
    uint32_t code;
  };
  const Case cases[] = {
      {0, KXE_BREAK_REJECTED},
      {1, KXE_BREAK_FULL},
      {2, KXE_BREAK_BUSY},
      {3, KXE_BREAK_UNAVAILABLE},
      {4, KXE_BREAK_SERVER_BUSY},
      {5, KXE_BREAK_NOT_FOUND},
      {7, KXE_BREAK_NO_CREDITS},
      {8, KXE_BREAK_ACCESS_DENIED},
      {9, KXE_BREAK_NO_RESOURCES},
      {10, KXE_BREAK_NO_RESOURCES},
      {11, KXE_BREAK_NO_RESOURCES_JOIN},
      {401, KXE_BREAK_BAD_PASSWORD},
      {405, KXE_BREAK_BAD_PASSWORD},
      {407, KXE_BREAK_FULL},
      {408, KXE_BREAK_NOT_STARTED},
      {409, KXE_BREAK_ENDED},
      {411, KXE_BREAK_SERVER_BUSY_CREATE},
      {1101, KXE_BREAK_NO_RESOURCES},
      {1104, KXE_BREAK_NO_RESOURCES},
      {2001, KXE_BREAK_NO_RESOURCES},
      {9999, KXE_BREAK_NO_RESOURCES},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.result);
    // Each pass ends with a join under way in slot 0, which would refuse the next PlaceCall if it
    // stayed.
    ResetCalls();
    ASSERT_EQ(session_->PlaceCall(kCallPublicJoin, kRoomName, kRoomPassword), 0);
    JoinAnswer(c.result);
    EXPECT_EQ(LastCode(), c.code);
    // The whole list is compared, because a refusal must post exactly one event and no call state
    // change beside it.
    EXPECT_EQ(Codes(), std::vector<uint32_t>{c.code});
    EXPECT_EQ(session_->slot(0).state, kSlotStateIdle);
    EXPECT_TRUE(session_->timers().IsDue(kTimerJoin));
    EXPECT_FALSE(Word() & KXS_CONFERENCE);
    EXPECT_TRUE(Media().empty());
    // The slot takes the next call.
    EXPECT_EQ(session_->PlaceCall(kCallPublicJoin, kRoomName, kRoomPassword), 0);
  }
}

TEST_F(GroupTest, JoinRefusalsSendNothing) {
  // The join kinds above send the types 2, 3, 4, 5 and 7. Here 1 and 8 lie just outside that
  // range, and 0 and -5 lie below it.
  for (const int32_t type : {1, 8, 0, -5}) {
    SCOPED_TRACE(type);
    EXPECT_EQ(session_->Join(kRoomName, "", type, ""), KXE_BUSY);
  }
  EXPECT_EQ(session_->Join("", "", 4, ""), KXE_BUSY);
  EXPECT_TRUE(transport_.SentRequests().empty());

  // Slot 0 holds a call, a create or a join under way.
  CallCreated();
  Clear();
  EXPECT_EQ(session_->PlaceCall(kCallPublicJoin, kRoomName, ""), KXE_BUSY);
  ResetCalls();
  ASSERT_EQ(session_->PlaceCall(kCallHotCreate, kRoomName, ""), 0);
  EXPECT_EQ(session_->PlaceCall(kCallMultiJoin, kRoomName, ""), KXE_BUSY);
  ResetCalls();
  ASSERT_EQ(session_->PlaceCall(kCallMultiJoin, kRoomName, ""), 0);
  EXPECT_EQ(session_->PlaceCall(kCallMultiJoin, kRoomName, ""), KXE_BUSY);
  // A request to be invited is refused too, since it would occupy slot 0 just like the join under
  // way there.
  EXPECT_EQ(session_->PlaceCall(kCallHotQuery, kOwner, ""), KXE_BUSY);
  // Counted since the last reset: the accepted join went out, and the two refused calls after it
  // added no second one.
  EXPECT_EQ(transport_.SentWithMethod(kMethodJoin).size(), 1u);

  // Another conference's media connect or run.
  ResetCalls();
  // Set by hand, so that slot 0 stays free and the refusal can only come from the media of the
  // conference in the other slot.
  session_->set_current_slot(kInvitedSlot);
  session_->slot(kInvitedSlot).state = kSlotStateMedia;
  EXPECT_EQ(session_->PlaceCall(kCallPublicJoin, kRoomName, ""), KXE_BUSY);
  ResetCalls();
  Joined();
  // Another room name makes no difference: the running conference blocks any further join.
  EXPECT_EQ(session_->PlaceCall(kCallFreeJoin, "other", ""), KXE_BUSY);
  EXPECT_TRUE(transport_.SentRequests().empty());
}

TEST_F(GroupTest, AnUnansweredJoinFreesTheSlot) {
  ASSERT_EQ(session_->PlaceCall(kCallPublicJoin, kRoomName, kRoomPassword), 0);
  // 100 ms past the limit, so the join timer has certainly run out when the timers are looked at.
  Advance(kRequestTimeoutMs + 100);
  EXPECT_EQ(Codes(), std::vector<uint32_t>{KXE_NOANSWER});
  EXPECT_EQ(session_->slot(0).state, kSlotStateIdle);
  // A second call that is accepted proves the slot free, beyond the state value alone.
  EXPECT_EQ(session_->PlaceCall(kCallPublicJoin, kRoomName, kRoomPassword), 0);
}

TEST_F(GroupTest, AHangupWhileJoiningLeavesRightAfterTheAnswer) {
  for (const int32_t kind : {kCallMultiJoin, kCallPublicJoin}) {
    SCOPED_TRACE(kind);
    ResetCalls();
    ASSERT_EQ(session_->PlaceCall(kind, kRoomName, kRoomPassword), 0);
    session_->Hangup();
    // The hang-up is only noted as a second bit beside kSlotStateSent. Nothing can go out yet,
    // because the "Hangup" request names the conference as kRoom, which comes with the join
    // answer.
    EXPECT_EQ(session_->slot(0).state, kSlotStateSent | kSlotStateHangingUp);
    EXPECT_TRUE(transport_.SentWithMethod(kMethodHangup).empty());
    JoinAnswer(kJoinResultJoined);
    const MessageContainer body = SentBody(kMethodHangup);
    EXPECT_EQ(Text(body, kKeyConference), kRoom);
    EXPECT_EQ(Text(body, kKeyName), kAlice);
    // The join succeeded for the broker, yet no media may connect for a conference that is being
    // left.
    EXPECT_TRUE(Media().empty());
    // Not due means armed: from here on the hang-up itself waits for its answer.
    EXPECT_FALSE(session_->timers().IsDue(kTimerHangupOwn));
  }
}

TEST_F(GroupTest, TheCreatorEntersThroughThePushedJoinAsOwner) {
  // Creating takes two broker messages. "ConferenceCreated" alone raises no conference flag and
  // connects no media; the join answer pushed after it does both. That answer names kAlice, the
  // own user, as the owner, which turns the usual KXE_CALL_STATE into KXE_JOINED_AS_OWNER.
  ASSERT_EQ(session_->PlaceCall(kCallHotCreate, kRoomName, kRoomPassword), 0);
  FromBroker({{kKeyMethod, std::string(kMethodConferenceCreated)},
              {kKeyResult, 1},
              {kKeyName, std::string(kRoom)}});
  EXPECT_FALSE(Word() & KXS_CONFERENCE);
  EXPECT_TRUE(Media().empty());
  JoinAnswer(kJoinResultJoined, kAlice);
  EXPECT_EQ(LastCode(), KXE_JOINED_AS_OWNER);
  EXPECT_TRUE(Word() & KXS_CONFERENCE);
  const auto starts = channels_.Starts();
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(starts[0].side, Side::kSend);

  // Repeated, it starts nothing more.
  JoinAnswer(kJoinResultJoined, kAlice);
  EXPECT_EQ(channels_.Starts().size(), 1u);

  // A pushed answer naming no conference of this session changes nothing.
  ResetCalls();
  JoinAnswer(kJoinResultJoined, kAlice);
  EXPECT_FALSE(Word() & KXS_CONFERENCE);
  EXPECT_EQ(session_->slot(0).conference_name, "");
}

TEST_F(GroupTest, AnIntercomJoinStartsWithTheSendersGoAhead) {
  ASSERT_EQ(session_->Join("ic", "", kJoinTypeIntercom, ""), 0);
  EXPECT_EQ(session_->slot(0).kind, kSlotKindIntercom);
  JoinAnswer(kJoinResultJoined);
  EXPECT_EQ(LastCode(), KXE_CALL_STATE);
  EXPECT_FALSE(Word() & KXS_CONFERENCE);
  EXPECT_TRUE(Word() & KXS_PEERINFO);
  // For an intercom the join answer is only half the way: the slot is accepted and KXS_PEERINFO is
  // raised, but no media connect. The conference flag follows with the sender's message, which
  // brings the host and port.
  EXPECT_EQ(session_->slot(0).state, kSlotStateAccepted);
  EXPECT_TRUE(Media().empty());
  FromBroker({{kKeyMethod, std::string(kMethodSenderConnected)},
              {kKeyResult, 2},
              {kKeyHost, std::string("127.0.0.1")},
              {kKeyPort, 5000}});
  EXPECT_TRUE(Word() & KXS_CONFERENCE);
  EXPECT_EQ(session_->current_slot(), kOwnCallSlot);
}

// ---- Requests to be invited and invitations ------------------------------------------------

TEST_F(GroupTest, AJoinRequestIsAnsweredOnlyInANamedConferenceWithRoom) {
  const auto request = [&] {
    FromBroker({{kKeyMethod, std::string(kMethodReqInvite)},
                {kKeyCallId, std::string("quentin-callid")},
                {kKeyDisplayName, std::string("Quentin")}});
  };
  // Delivers a participants list with `count` made-up users. The list replaces the one before, so
  // a count of 0 empties it.
  const auto participants = [&](int count) {
    std::vector<BodyEntry> entries = {{kKeyMethod, std::string(kMethodSendPartsList)}};
    for (int i = 0; i < count; ++i) entries.push_back({kKeyUserName, "user" + std::to_string(i)});
    Deliver(kMsgPresence, kEnvelopeKindRequest, Body(entries), kServicePresence);
  };
  struct Case {
    const char* name;
    std::function<void()> setup;
    bool rejected;  // "Reject" sent
  };
  // The first three rows are dropped without an answer to the asking user: no conference, its flag
  // down, or too many participants. In the last three the conference could take someone, but a
  // flag shows that another question is already open, and the asking user gets a "Reject".
  const Case ignored[] = {
      {"no conference", [] {}, false},
      {"conference flag clear",
       [&] {
         Owner();
         session_->ClearFlags(KXS_CONFERENCE);
       },
       false},
      {"six participants",
       [&] {
         Owner();
         participants(kMaxParticipantsForRequest);
       },
       false},
      {"invited",
       [&] {
         Owner();
         session_->RaiseFlags(KXS_INVITED);
       },
       true},
      {"asked already",
       [&] {
         Owner();
         session_->RaiseFlags(KXS_JOINREQUEST);
       },
       true},
      {"invitation probed",
       [&] {
         Owner();
         session_->RaiseFlags(KXS_INVITEPENDING);
       },
       true},
  };
  for (const Case& c : ignored) {
    SCOPED_TRACE(c.name);
    ResetCalls();
    // Emptied before the row's setup, not after it: a full list from an earlier row would turn an
    // expected "Reject" into silence, while a list the setup delivers itself must stay.
    participants(0);
    c.setup();
    // What the setup posted and sent is dropped, so the checks see only the effect of the join
    // request.
    Clear();
    request();
    EXPECT_EQ(session_->slot(kJoinRequestSlot).user_name, "");
    // Due means not armed: a request that is not shown to the user must not start the time to
    // answer.
    EXPECT_TRUE(session_->timers().IsDue(kTimerUserAnswer));
    if (c.rejected) {
      EXPECT_EQ(LastCode(), kResultConferenceNoNews);
      const MessageContainer body = SentBody(kMethodReject);
      EXPECT_EQ(Text(body, kKeyConference), kRoom);
      // The "Reject" is addressed by the call id from the request, the only identification it
      // carried besides a display name.
      EXPECT_EQ(Text(body, kKeyName), "quentin-callid");
    } else {
      // A dropped request still posts one event, with code 0.
      EXPECT_EQ(Codes(), std::vector<uint32_t>{0});
      EXPECT_TRUE(transport_.SentRequests().empty());
    }
  }

  ResetCalls();
  Owner();
  // One below the bound used in the table above, so the two together fix the limit:
  // kMaxParticipantsForRequest is refused, one less is let through.
  participants(kMaxParticipantsForRequest - 1);
  Clear();
  request();
  EXPECT_EQ(LastCode(), KXE_CALL_STATE);
  EXPECT_TRUE(Word() & KXS_JOINREQUEST);
  EXPECT_FALSE(session_->timers().IsDue(kTimerUserAnswer));
  const ConferenceRecord& asking = session_->slot(kJoinRequestSlot);
  EXPECT_EQ(asking.conference_name, kRoom);
  EXPECT_EQ(asking.user_name, "quentin-callid");
  EXPECT_EQ(asking.display_name, "Quentin");

  // The owner invites the user: the request ends and the group "Invite" goes.
  Clear();
  ASSERT_EQ(session_->InviteToGroup("quentin-callid"), 0);
  EXPECT_FALSE(Word() & KXS_JOINREQUEST);
  EXPECT_EQ(Codes(), std::vector<uint32_t>{KXE_CALL_STATE});
  const auto sent = transport_.SentWithMethod(kMethodInvite);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].source_service, kServiceMultiConference);
  EXPECT_EQ(sent[0].tag, "15");
  EXPECT_EQ(sent[0].destination, "TEST:1");
  const MessageContainer body = SentBody(kMethodInvite);
  EXPECT_EQ(Text(body, kKeyConference), kRoom);
  EXPECT_EQ(Int(body, kKeyType), 5);
  EXPECT_EQ(Text(body, kKeyCallId), "quentin-callid");
  // Room name and password travel with the invitation, because the invited side puts them into its
  // own join request when it accepts.
  EXPECT_EQ(Text(body, kKeyName), kRoomName);
  EXPECT_EQ(Text(body, kKeyPassword), kRoomPassword);
}

// The participants list belongs to the conference: once it ended, its count refuses no join
// request in the next one.
TEST_F(GroupTest, AnEndedConferencesParticipantsCountNoMore) {
  // A conference can end from either side: the broker deletes it, or the own hang-up gets no
  // answer and its timer runs out. Both ways must empty the participants list.
  struct Case {
    const char* name;
    std::function<void()> end;
  };
  const Case cases[] = {
      {"deleted by the broker",
       [&] {
         FromBroker({{kKeyMethod, std::string(kMethodConferenceDeleted)},
                     {kKeyResult, 0},
                     {kKeyName, std::string(kRoom)}});
       }},
      {"the hang-up's answer lost",
       [&] {
         session_->Hangup();
         Advance(kRequestTimeoutMs + 100);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetCalls();
    Owner();
    std::vector<BodyEntry> entries = {{kKeyMethod, std::string(kMethodSendPartsList)}};
    for (int i = 0; i < kMaxParticipantsForRequest; ++i) {
      entries.push_back({kKeyUserName, "user" + std::to_string(i)});
    }
    Deliver(kMsgPresence, kEnvelopeKindRequest, Body(entries), kServicePresence);
    // The list must really be full first; otherwise finding it empty after the end would prove
    // nothing.
    ASSERT_EQ(ListNames(KXL_PARTICIPANTS).size(),
              static_cast<std::size_t>(kMaxParticipantsForRequest));
    c.end();
    ASSERT_FALSE(Word() & KXS_CONFERENCE);
    EXPECT_TRUE(ListNames(KXL_PARTICIPANTS).empty());

    // A second conference under the same session. Had the old count of kMaxParticipantsForRequest
    // survived, the request below would be dropped without a trace.
    Owner();
    FromBroker(
        {{kKeyMethod, std::string(kMethodReqInvite)}, {kKeyCallId, std::string("quentin-callid")}});
    EXPECT_TRUE(Word() & KXS_JOINREQUEST);
    EXPECT_EQ(session_->slot(kJoinRequestSlot).user_name, "quentin-callid");
  }
}

TEST_F(GroupTest, AJoinRequestEndsByRejectOrTimer) {
  Owner();
  const auto request = [&] {
    FromBroker(
        {{kKeyMethod, std::string(kMethodReqInvite)}, {kKeyCallId, std::string("quentin-callid")}});
    // In a lambda ASSERT_TRUE leaves only the lambda: after a failure the test is marked as failed
    // but its body goes on.
    ASSERT_TRUE(Word() & KXS_JOINREQUEST);
    Clear();
  };
  request();
  ASSERT_EQ(session_->Reject("", ""), 0);
  EXPECT_FALSE(Word() & KXS_JOINREQUEST);
  EXPECT_EQ(Codes(), std::vector<uint32_t>{KXE_CALL_STATE});
  const MessageContainer body = SentBody(kMethodReject);
  EXPECT_EQ(Text(body, kKeyConference), kRoom);
  // Conference and call id come from the pending join request, and the own user is named as the
  // one who refuses.
  EXPECT_EQ(Text(body, kKeyName), "quentin-callid");
  EXPECT_EQ(Text(body, kKeyUserName), kAlice);

  request();
  Advance(kRequestTimeoutMs + 100);
  EXPECT_FALSE(Word() & KXS_JOINREQUEST);
  EXPECT_EQ(Codes(), std::vector<uint32_t>{KXE_CALL_STATE});
  // When the time to answer runs out, the request ends on this side only: the program gets a state
  // event, but the asking user is sent no "Reject".
  EXPECT_TRUE(transport_.SentRequests().empty());
}

TEST_F(GroupTest, InvitationsIntoAGroupConference) {
  // The conference lies on another broker, OTHER:9, than the TEST:1 the other tests use. This lets
  // the join's destination show which of the two was taken.
  const auto invitation = [&](int32_t type, bool need_info, const std::string& call_id) {
    FromBroker({{kKeyMethod, std::string(kMethodInviteToMulti)},
                {kKeyConference, std::string("room@OTHER:9")},
                {kKeyUserName, std::string(kOwner)},
                {kKeyName, std::string(kRoomName)},
                {kKeyPassword, std::string(kRoomPassword)},
                {kKeyDisplayName, std::string("Olga")},
                {kKeyCallId, call_id},
                {kKeyEndPoint, std::string("olga-endpoint")},
                {kKeyType, type},
                {kKeyNeedConnectInfo, need_info}});
  };
  // Refused: another invitation waits, or a Type that is no group's.
  for (const int32_t type : {5, 7}) {
    SCOPED_TRACE(type);
    ResetCalls();
    if (type == 5) session_->RaiseFlags(KXS_INVITED);
    invitation(type, false, "olga-callid");
    EXPECT_EQ(LastCode(), kResultConferenceNoNews);
    const MessageContainer body = SentBody(kMethodReject);
    EXPECT_EQ(Text(body, kKeyConference), "room@OTHER:9");
    // Here the "Reject" names the inviting user, not the call id, although the invitation carried
    // both.
    EXPECT_EQ(Text(body, kKeyName), kOwner);
    EXPECT_EQ(session_->slot(kInvitedSlot).conference_name, "");
  }

  ResetCalls();
  invitation(5, true, "olga-callid");
  EXPECT_EQ(LastCode(), KXE_GROUP_INVITE);
  EXPECT_TRUE(Word() & KXS_INVITED);
  // Armed now: the invitation waits a limited time for the user's answer.
  EXPECT_FALSE(session_->timers().IsDue(kTimerUserAnswer));
  const ConferenceRecord& invited = session_->slot(kInvitedSlot);
  EXPECT_EQ(invited.kind, kSlotKindHot);
  EXPECT_EQ(invited.conference_name, "room@OTHER:9");
  EXPECT_EQ(invited.user_name, kOwner);
  EXPECT_EQ(invited.join_name, kRoomName);
  EXPECT_EQ(invited.call_id, "olga-callid");
  EXPECT_EQ(invited.endpoint_name, "olga-endpoint");
  // Connect information goes straight to the owner's endpoint.
  const auto info = transport_.SentWithMethod("UserRegistrationInfo");
  ASSERT_EQ(info.size(), 1u);
  // Other requests here go to a broker such as TEST:1; this one bypasses it and names the endpoint
  // from the invitation.
  EXPECT_EQ(info[0].destination, "olga-endpoint");

  // Accepting joins the conference through its broker.
  Clear();
  ASSERT_EQ(session_->Accept(), 0);
  EXPECT_FALSE(Word() & KXS_INVITED);
  const auto joins = transport_.SentWithMethod(kMethodJoin);
  ASSERT_EQ(joins.size(), 1u);
  // The destination is the part of "room@OTHER:9" after the @, so the join reaches the broker that
  // holds the conference and not the session's own one.
  EXPECT_EQ(joins[0].destination, "OTHER:9");
  const MessageContainer join = SentBody(kMethodJoin);
  EXPECT_EQ(Int(join, kKeyType), 5);
  EXPECT_EQ(Text(join, kKeyName), kRoomName);
  EXPECT_EQ(Text(join, kKeyPassword), kRoomPassword);
  // The accepted call lives in slot 0 from now on, as if the user had joined by an own call.
  EXPECT_EQ(session_->slot(0).kind, kSlotKindHot);

  // An intercom invitation is accepted one-to-one.
  ResetCalls();
  invitation(6, false, "olga-callid");
  EXPECT_EQ(session_->slot(kInvitedSlot).kind, kSlotKindIntercom);
  ASSERT_EQ(session_->Accept(), 0);
  // The same Accept call sends "Accept" for an intercom and "Join" for a group; the slot's kind
  // decides.
  EXPECT_EQ(transport_.SentWithMethod(kMethodAccept).size(), 1u);
  EXPECT_TRUE(transport_.SentWithMethod(kMethodJoin).empty());
}

TEST_F(GroupTest, TheInvitationThatAnswersTheOwnRequestIsJoinedAtOnce) {
  // The own user asks the owner for an invitation and names the owner by call id. The invitation
  // below carries the same call id, and so it is taken as the answer and not as a new question to
  // the user.
  ASSERT_EQ(session_->PlaceCall(kCallHotQuery, "olga-callid", ""), 0);
  const auto sent = transport_.SentWithMethod(kMethodReqInvite);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].source_service, kServiceMultiConference);
  EXPECT_EQ(sent[0].destination, "TEST:1");
  const MessageContainer body = SentBody(kMethodReqInvite);
  EXPECT_EQ(Int(body, kKeyType), 5);
  EXPECT_EQ(Text(body, kKeyCallId), "olga-callid");
  EXPECT_EQ(AudioSend(body), 1);
  EXPECT_EQ(session_->slot(0).kind, kSlotKindHot);
  EXPECT_EQ(session_->slot(0).state, kSlotStateSent);
  // No timer: the request waits for its answer.
  EXPECT_TRUE(session_->timers().IsDue(kTimerJoin));

  Clear();
  FromBroker({{kKeyMethod, std::string(kMethodInviteToMulti)},
              {kKeyConference, std::string(kRoom)},
              {kKeyUserName, std::string(kOwner)},
              {kKeyName, std::string(kRoomName)},
              {kKeyPassword, std::string(kRoomPassword)},
              {kKeyCallId, std::string("olga-callid")}});
  EXPECT_FALSE(Word() & KXS_INVITED);
  // The user asked for this invitation, so it must not be offered as if it came unexpected.
  for (const uint32_t code : Codes()) EXPECT_NE(code, uint32_t{KXE_GROUP_INVITE});
  const MessageContainer join = SentBody(kMethodJoin);
  EXPECT_EQ(Text(join, kKeyName), kRoomName);
  JoinAnswer(kJoinResultJoined);
  EXPECT_TRUE(Word() & KXS_CONFERENCE);

  // The owner refuses instead: the broker's "Reject" names the owner's call id.
  ResetCalls();
  ASSERT_EQ(session_->PlaceCall(kCallHotQuery, "olga-callid", ""), 0);
  FromBroker({{kKeyMethod, std::string(kMethodReject)},
              {kKeyCallId, std::string("olga-callid")},
              {kKeyCause, 0}});
  // Cause 0 ends in the same code as result 0 of a join answer.
  EXPECT_EQ(LastCode(), KXE_BREAK_REJECTED);
  EXPECT_EQ(session_->slot(0).state, kSlotStateIdle);
  // Without an answer, a hang-up ends the request.
  ASSERT_EQ(session_->PlaceCall(kCallHotQuery, "olga-callid", ""), 0);
  session_->Hangup();
  // Unlike a join under way, which keeps its slot until the broker has answered, a request to be
  // invited is dropped on the spot.
  EXPECT_EQ(session_->slot(0).state, kSlotStateIdle);
}

// ---- Participants --------------------------------------------------------------------------

TEST_F(GroupTest, AnnouncementsBecomeEventsWithIncreasingIds) {
  // No conference in slot 0: nothing stored.
  Announce({{kKeyResult, kParticipantNew}, {kKeyUserName, std::string("bob")}});
  EXPECT_EQ(LastCode(), kResultParticipantUnnamed);
  Joined();
  // The second way to be unnamed: the conference is there, but the announcement has a stream name
  // and no user name. Neither way may leave an event in the table.
  Announce({{kKeyResult, kParticipantNew}, {kKeyName, std::string("strm")}, {kKeyType, 1}});
  EXPECT_EQ(LastCode(), kResultParticipantUnnamed);
  EXPECT_EQ(Peers().pending_count(), 0u);

  struct Case {
    const char* name;
    std::vector<BodyEntry> entries;
    uint32_t code;
    int32_t state;
  };
  const std::string bob = "bob";
  // Every row names a user and is therefore stored and numbered, even when it cannot be used. A
  // direct stream needs a port that fits 16 bits, so a missing one and 70000 both give code 0 and
  // kPeerStateNone.
  const Case cases[] = {
      {"new, through the broker",
       {{kKeyResult, 2},
        {kKeyUserName, bob},
        {kKeyName, std::string("strm-bob")},
        {kKeyType, 1},
        {kKeyMediaFilter, 7}},
       KXE_PARTICIPANT_JOINED,
       kPeerStateNew},
      {"new, direct",
       {{kKeyResult, 2},
        {kKeyUserName, bob},
        {kKeyHost, std::string("127.0.0.1")},
        {kKeyPort, 6000},
        {kKeyType, 0}},
       KXE_PARTICIPANT_JOINED,
       kPeerStateNew},
      {"new, direct without a port",
       {{kKeyResult, 2}, {kKeyUserName, bob}, {kKeyHost, std::string("127.0.0.1")}, {kKeyType, 0}},
       0,
       kPeerStateNone},
      {"new, direct port out of range",
       {{kKeyResult, 2},
        {kKeyUserName, bob},
        {kKeyHost, std::string("127.0.0.1")},
        {kKeyPort, 70000},
        {kKeyType, 0}},
       0,
       kPeerStateNone},
      {"left", {{kKeyResult, 3}, {kKeyUserName, bob}}, KXE_PARTICIPANT_LEFT, kPeerStateLeft},
      {"changed",
       {{kKeyResult, 4}, {kKeyUserName, bob}, {kKeyMediaFilter, 3}},
       KXE_PARTICIPANT_CHANGED,
       kPeerStateChanged},
      {"unknown result", {{kKeyResult, 7}, {kKeyUserName, bob}}, 0, kPeerStateNone},
  };
  // Follows the table's own counter: the seven rows take the ids 1 to 7, including those with code
  // 0.
  int32_t id = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Clear();
    Announce(c.entries);
    ++id;
    // The event carries the id as its second value; with it the receiver fetches the details from
    // the table.
    EXPECT_EQ(Events(), (std::vector<std::pair<uint32_t, intptr_t>>{{c.code, id}}));
    EXPECT_EQ(LastCode(), kResultParticipantHandled);
    const auto record = Peers().Event(id);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->state, c.state);
    EXPECT_EQ(record->user_name, bob);
    EXPECT_EQ(record->conference, kRoom);
  }
  const auto relayed = Peers().Event(1);
  EXPECT_EQ(relayed->stream_name, "strm-bob");
  EXPECT_EQ(relayed->broker, "TEST:1");
  EXPECT_EQ(relayed->own_user, kAlice);
  EXPECT_EQ(relayed->media_filter, 7);
  const auto direct = Peers().Event(2);
  EXPECT_EQ(direct->host, "127.0.0.1");
  EXPECT_EQ(direct->port, 6000);
  // Row six is the "changed" one, so its record has the id 6.
  EXPECT_EQ(Peers().Event(6)->media_filter, 3);

  // A lost link empties the table; the ids count on.
  ResetCalls();
  EXPECT_EQ(Peers().pending_count(), 0u);
  Joined();
  // The rows ended at 7, so carol gets 8. An id that a receiver still holds from before the lost
  // link can therefore never mean a new event.
  EXPECT_EQ(NewParticipant("carol"), id + 1);
}

TEST_F(GroupTest, TheReceiversTakeTheEvents) {
  Joined();
  const int32_t bob = NewParticipant("bob", 7);
  Taken none = Take(99);
  EXPECT_EQ(none.result, kReceiverUnknown);
  EXPECT_EQ(none.name, "");
  std::unique_ptr<ReceiveChannel> channel;
  uint32_t filter = 0;
  std::string name;
  // Each output is left out once. The refusal must come before the event is used up, because the
  // complete call further down still has to open it.
  EXPECT_EQ(session_->GetReceiverState(bob, nullptr, &channel, &filter), kReceiverUnknown);
  EXPECT_EQ(session_->GetReceiverState(bob, &name, nullptr, &filter), kReceiverUnknown);
  EXPECT_EQ(session_->GetReceiverState(bob, &name, &channel, nullptr), kReceiverUnknown);

  // The program looks first; the event stays new.
  EXPECT_EQ(session_->PeekReceiverState(bob, &name), 7u);
  EXPECT_EQ(name, "bob");

  Taken opened = Take(bob);
  EXPECT_EQ(opened.result, kReceiverOpened);
  EXPECT_NE(opened.channel, nullptr);
  EXPECT_EQ(opened.filter, 7u);
  EXPECT_EQ(opened.name, "bob");
  const auto start = channels_.Starts().back();
  EXPECT_EQ(start.side, Side::kReceive);
  EXPECT_EQ(start.how, FakeChannelFactory::How::kConnect);
  EXPECT_EQ(start.conference, kRoom);
  // For a stream through the broker, the start's own_user holds the participant's stream name and
  // not kAlice; the participant stands in other_user.
  EXPECT_EQ(start.own_user, "strm-bob");
  EXPECT_EQ(start.other_user, "bob");
  EXPECT_EQ(start.target, "TEST:1");
  EXPECT_EQ(start.tracks, (std::vector<uint8_t>{255, 1, 2, 5}));
  EXPECT_EQ(start.timeout_ms, 20000u);
  EXPECT_EQ(Peers().Event(bob)->state, kPeerStateTaken);
  filter = 0;
  EXPECT_TRUE(session_->GetParticipantStatus("bob", &filter));
  EXPECT_EQ(filter, 7u);
  // Names are compared with their case: "Bob" is not "bob".
  EXPECT_FALSE(session_->GetParticipantStatus("Bob", &filter));
  EXPECT_FALSE(session_->GetParticipantStatus(nullptr, &filter));
  // A taken event is spent. A second take finds nothing to do, and a look gives filter 0 and no
  // name.
  EXPECT_EQ(Take(bob).result, kReceiverNothing);
  EXPECT_EQ(session_->PeekReceiverState(bob, &name), 0u);
  EXPECT_EQ(name, "");

  const int32_t changed = Changed("bob", 1);
  EXPECT_EQ(session_->PeekReceiverState(changed, &name), 1u);
  Taken change = Take(changed);
  EXPECT_EQ(change.result, kReceiverChanged);
  EXPECT_EQ(change.filter, 1u);
  EXPECT_EQ(change.name, "bob");
  // A change opens no new stream; the receiver keeps its channel and only the participant's filter
  // becomes 1.
  EXPECT_EQ(change.channel, nullptr);
  EXPECT_TRUE(session_->GetParticipantStatus("bob", &filter));
  EXPECT_EQ(filter, 1u);

  const int32_t left = Left("bob");
  // A departure also gives filter 0, but with the name filled in, which tells it apart from a
  // spent event.
  EXPECT_EQ(session_->PeekReceiverState(left, &name), 0u);
  EXPECT_EQ(name, "bob");
  Taken gone = Take(left);
  EXPECT_EQ(gone.result, kReceiverLeft);
  EXPECT_EQ(gone.name, "bob");
  // Only the take removes bob from the active participants, not the announcement that he left.
  EXPECT_FALSE(session_->GetParticipantStatus("bob", &filter));
  EXPECT_EQ(Take(left).result, kReceiverNothing);

  // A stream that does not connect: -4, and a later call tries again.
  channels_.SetReaction(Side::kReceive, Reaction::kDrop);
  const int32_t carol = NewParticipant("carol", 5);
  Taken failed = Take(carol);
  EXPECT_EQ(failed.result, kReceiverConnectFailed);
  EXPECT_EQ(failed.channel, nullptr);
  // The event goes back to new after the failure, and that is what lets the same id succeed below.
  EXPECT_EQ(Peers().Event(carol)->state, kPeerStateNew);
  EXPECT_FALSE(session_->GetParticipantStatus("carol", &filter));
  channels_.SetReaction(Side::kReceive, Reaction::kConnect);
  EXPECT_EQ(Take(carol).result, kReceiverOpened);

  // A direct stream starts on UDP to the participant's host and port.
  Announce({{kKeyResult, 2},
            {kKeyUserName, std::string("dave")},
            {kKeyHost, std::string("127.0.0.1")},
            {kKeyPort, 6000},
            {kKeyType, 0},
            {kKeyMediaFilter, 3}});
  Taken direct = Take(LastEventId());
  EXPECT_EQ(direct.result, kReceiverOpened);
  EXPECT_EQ(direct.filter, 3u);
  const auto udp = channels_.Starts().back();
  EXPECT_EQ(udp.how, FakeChannelFactory::How::kDirectUdp);
  EXPECT_EQ(udp.target, "127.0.0.1");
  // The port came through StartDirectUdp, while the broker streams above use StartConnect and have
  // a target only.
  EXPECT_EQ(udp.udp_port, 6000);

  // The opened channels belong to the receivers: the session leaving them alone.
  const int resets = channels_.ResetCount(Side::kReceive);
  ResetCalls();
  EXPECT_EQ(channels_.ResetCount(Side::kReceive), resets);
  EXPECT_NE(opened.channel, nullptr);
}

TEST_F(GroupTest, AStreamConnectsOutsideTheTableLock) {
  Joined();
  // With kWait the take stays blocked inside its connect until Signal, which holds the moment open
  // that this test needs.
  channels_.SetReaction(Side::kReceive, Reaction::kWait);
  const int32_t bob = NewParticipant("bob");
  Taken opened;
  std::thread receiver([&] { opened = Take(bob); });
  // Once the receive start is in the log, the other thread has claimed the event and is
  // connecting. Without this wait the checks below could run before the take had begun.
  ASSERT_TRUE(WaitUntil([&] {
    const auto starts = channels_.Starts();
    return !starts.empty() && starts.back().side == Side::kReceive;
  }));
  // Meanwhile the session stores the next announcement, and a second take answers 0.
  const int32_t carol = NewParticipant("carol");
  EXPECT_EQ(carol, bob + 1);
  EXPECT_EQ(Take(bob).result, kReceiverNothing);
  std::string name;
  // The filter can still be read while the stream connects; it becomes 0 only after the take is
  // complete.
  EXPECT_EQ(session_->PeekReceiverState(bob, &name), 7u);
  channels_.Signal(Side::kReceive, kStreamStateConnecting);
  receiver.join();
  EXPECT_EQ(opened.result, kReceiverOpened);
  EXPECT_NE(opened.channel, nullptr);

  // The slot cleared while the stream connects: the channel is deleted, nobody gets it.
  Taken late;
  std::thread second([&] { late = Take(carol); });
  // The last record is already a receive start, bob's, so carol's has to be awaited by the number
  // of starts.
  ASSERT_TRUE(WaitUntil([&] { return channels_.Starts().size() >= 2 + 1; }));
  // Must happen between the start and the signal: the event disappears while its stream is still
  // connecting. The fake keeps the done event, so the signal can wake the thread afterwards.
  ResetCalls();
  channels_.Signal(Side::kReceive, kStreamStateConnecting);
  // Joined before `late` is read, since the other thread writes it.
  second.join();
  EXPECT_EQ(late.result, kReceiverUnknown);
  EXPECT_EQ(late.channel, nullptr);
}

TEST_F(GroupTest, TheFilterToldToTheOthersArmsNoTimer) {
  // Without a conference there is nobody to tell, so the call is refused.
  EXPECT_EQ(session_->SendConnectReceiver("bob", 3), KXE_BUSY);
  Joined();
  ASSERT_EQ(session_->SendConnectReceiver("bob", 3), 0);
  const auto sent = transport_.SentWithMethod(kMethodConnectReceiver);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].source_service, kServiceMultiConference);
  EXPECT_EQ(sent[0].tag, "15");
  const MessageContainer body = SentBody(kMethodConnectReceiver);
  EXPECT_EQ(Text(body, kKeyName), "bob");
  EXPECT_EQ(Text(body, kKeyUserName), kAlice);
  EXPECT_EQ(Int(body, kKeyMediaFilter), 3);
  // Due means not armed, and the time advanced below confirms it: no answer is expected, so none
  // may be reported missing.
  EXPECT_TRUE(session_->timers().IsDue(kTimerJoin));
  Advance(kRequestTimeoutMs + 100);
  for (const uint32_t code : Codes()) EXPECT_NE(code, uint32_t{KXE_NOANSWER});
}

TEST_F(GroupTest, TheUnansweredInviteSparesACalleeWhoIsPresent) {
  CallCreated();
  Announce({{kKeyResult, 2},
            {kKeyUserName, std::string(kBobCallId)},
            {kKeyName, std::string("strm")},
            {kKeyType, 1}});
  // Not current yet: the receivers would look elsewhere, so the table is taken from directly.
  std::string name;
  std::unique_ptr<ReceiveChannel> channel;
  uint32_t filter = 0;
  // The take marks the callee as an active participant. The callback stands in for the connect and
  // returns a bare channel, so no stream start is needed.
  ASSERT_EQ(
      Peers().Take(LastEventId(), &name, &channel, &filter,
                   [](const ParticipantRecord&) { return std::make_unique<ReceiveChannel>(); }),
      kReceiverOpened);
  Clear();
  Advance(kRequestTimeoutMs + 100);
  // The invitation's time has run out, but the callee is there: neither a missing answer is
  // reported nor a hang-up sent.
  EXPECT_TRUE(Codes().empty());
  EXPECT_TRUE(transport_.SentWithMethod(kMethodHangup).empty());
}

// ---- The table's bound ------------------------------------------------------------------------

TEST(PeerConnectionTable, TheOldestSpentEventsGoFirst) {
  PeerConnectionTable table;
  const auto connect = [](const ParticipantRecord&) { return std::make_unique<ReceiveChannel>(); };
  // Fills the table exactly to its bound. The ids count from 1, so the user "u0" has id 1 and "u4"
  // has id 5.
  for (std::size_t i = 0; i < kMaxPendingParticipantEvents; ++i) {
    ParticipantRecord record;
    record.user_name = "u" + std::to_string(i);
    record.state = kPeerStateNew;
    table.Add(kParticipantNew, std::move(record));
  }
  std::string name;
  std::unique_ptr<ReceiveChannel> channel;
  uint32_t filter = 0;
  // Two events in the middle are spent, 5 and 9, while older ones such as 1 are still new.
  ASSERT_EQ(table.Take(5, &name, &channel, &filter, connect), kReceiverOpened);
  ASSERT_EQ(table.Take(9, &name, &channel, &filter, connect), kReceiverOpened);

  ParticipantRecord next;
  next.user_name = "next";
  next.state = kPeerStateNew;
  // The bound is 1024, so this one is too many and an event has to go. It is 5, the oldest spent
  // one, although 1 is older: what no receiver has seen yet is kept as long as possible.
  EXPECT_EQ(table.Add(kParticipantNew, next), 1025);
  EXPECT_EQ(table.pending_count(), kMaxPendingParticipantEvents);
  EXPECT_FALSE(table.Event(5));
  EXPECT_TRUE(table.Event(1));
  EXPECT_TRUE(table.Event(9));
  // The next addition pushes out 9, the only spent event left.
  EXPECT_EQ(table.Add(kParticipantNew, next), 1026);
  EXPECT_FALSE(table.Event(9));
  // Nothing spent left: the oldest of any state.
  EXPECT_EQ(table.Add(kParticipantNew, next), 1027);
  EXPECT_FALSE(table.Event(1));
  EXPECT_TRUE(table.Event(2));
  // Taking out the active participants does not touch the pending bound.
  EXPECT_EQ(table.active_count(), 2u);
}

}  // namespace
}  // namespace morvelta::testing
