// One-to-one calls and created conferences in the session, on the fake transport and the
// hand-driven clock: the requests and their refusals, what the broker's answers do to the
// slots and the status word, the hang-up in each state, the conference timers and the call
// histories.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/config/config_key.h"
#include "engine/core/endpoint/endpoint.h"
#include "engine/core/endpoint/endpoint_list.h"
#include "engine/core/process/process_settings.h"
#include "engine/net/transport/broker_link_report.h"
#include "engine/session/direct_connect_messages.h"
#include "engine/session/group_messages.h"
#include "tests/engine/session/call_fixture.h"

namespace morvelta::testing {
namespace {

// LastCode() reads this after a conference message that was consumed with nothing to tell the
// host. It marks the difference between "ignored or handled quietly" and a status the host would
// see.
constexpr uint32_t kConferenceNoNews = kResultConferenceNoNews;
// An internal code no handler reports: what the last report was before a delivery.
constexpr uint32_t kMarkerCode = 0x2FFF;

// The stored ways of endpoint `name` (0 when it has none).
int StoredWays(const std::string& name) {
  // A new list is opened for each count, so the number reflects what is stored at that moment,
  // including ways the session itself removed in between.
  return EndpointList(name.c_str(), ConfigKey::kCurrentUser).ConnectCount();
}

// The ASSERT at the end needs a void function, and when it fails it leaves only this helper, not
// the calling test.
void StoreWay(const std::string& name, uint16_t port) {
  EndpointRecord way;
  way.valid = true;
  way.host = "127.0.0.1";
  way.port = port;
  way.protocol = "TCP";
  EndpointList list(name.c_str(), ConfigKey::kCurrentUser);
  ASSERT_NE(list.AddConnect(Endpoint(way)), 0);
}

// One row per create form. The same name and password go into each PlaceCall, so the rows show
// which forms pass them on and which drop them.
TEST_F(CallTest, EachCreateFormSendsItsRequest) {
  struct Case {
    int32_t kind;
    int32_t type;
    int32_t max_participants;
    int32_t duration_s;
    int32_t slot_kind;
    bool named;  // name and password go with the request
    int32_t audio_send;
    std::string call_id;  // stored in slot 0
  };
  // Only the two one-to-one forms keep the callee in call_id, and only the hot form puts name and
  // password into the request. Durations are in seconds: 864000 is ten days, 36000 is ten hours.
  const Case cases[] = {
      {kCallPrivate, 0, 2, 30, 0, false, 7, "lobby"},
      {kCallHalfPrivateStart, 3, 20, 30, 0, false, 1, "lobby"},
      {kCallBroadcast, 4, 20, 864000, 2, false, 1, ""},
      {kCallFreeStart, 2, 20, 864000, 2, false, 1, ""},
      {kCallVipStart, 7, 20, 864000, 2, false, 1, ""},
      {kCallHotCreate, 5, 6, 36000, 4, true, 1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    // Forgets the requests of the row before, so that the count of one below belongs to this row
    // alone.
    Clear();
    // Slot 0 still holds the create of the row before; without this, PlaceCall would answer
    // KXE_BUSY.
    session_->slot(0).ClearSlot();
    // A timer that is not armed reads as due. Cancelling it here means that IsDue being false at
    // the end of the row proves this PlaceCall armed it.
    session_->timers().Cancel(kTimerCreateConference);
    ASSERT_EQ(session_->PlaceCall(c.kind, "lobby", "pw"), 0);
    const auto sent = transport_.SentWithMethod(kMethodCreateConference);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].service, kServiceConference);
    EXPECT_EQ(sent[0].destination, "TEST:1");
    // The create goes out untagged because the conference has no name yet; the requests that
    // follow its creation, such as the invite, carry the conference's tag.
    EXPECT_EQ(sent[0].tag, "");
    EXPECT_EQ(sent[0].time_to_live_ms, kRequestTimeToLiveMs);
    const MessageContainer body = SentBody(kMethodCreateConference);
    EXPECT_EQ(Int(body, kKeyType), c.type);
    EXPECT_EQ(Int(body, kKeyMaxParticipants), c.max_participants);
    EXPECT_EQ(Int(body, kKeyDuration), c.duration_s);
    EXPECT_EQ(Text(body, kKeyName), c.named ? "lobby" : "<none>");
    EXPECT_EQ(Text(body, kKeyPassword), c.named ? "pw" : "<none>");
    EXPECT_EQ(AudioSend(body), c.audio_send);
    EXPECT_EQ(session_->slot(0).kind, c.slot_kind);
    EXPECT_EQ(session_->slot(0).state, kSlotStateSent);
    EXPECT_EQ(session_->slot(0).call_id, c.call_id);
    // Not due means armed and still running: the create now waits for its answer.
    EXPECT_FALSE(session_->timers().IsDue(kTimerCreateConference));
  }
}

// Two kinds of refusal are kept apart: a kind that PlaceCall does not place is a bad argument,
// while a known kind at the wrong moment is KXE_BUSY. In both, no request may leave.
TEST_F(CallTest, RefusedCallsSendNothingAndKeepTheCallInProgress) {
  // Kinds not placed (the joins are group_conference_tests').
  for (const int32_t kind : {4, 13, -1}) {
    SCOPED_TRACE(kind);
    EXPECT_EQ(session_->PlaceCall(kind, kBobCallId, ""), kNodeBadArgument);
  }
  EXPECT_TRUE(transport_.SentRequests().empty());

  // Slot 0 busy: the running call keeps its callee.
  CallCreated();
  // CallCreated has itself sent a create and an invite; they are dropped here so that the empty
  // list below speaks for the refused calls only.
  Clear();
  for (const int32_t kind : {kCallPrivate, kCallBroadcast, kCallHotCreate}) {
    SCOPED_TRACE(kind);
    EXPECT_EQ(session_->PlaceCall(kind, "carol-callid", ""), KXE_BUSY);
  }
  EXPECT_EQ(session_->slot(0).call_id, kBobCallId);
  EXPECT_TRUE(transport_.SentRequests().empty());

  // An invitation being probed refuses the one-to-one forms only.
  session_->slot(0).ClearSlot();
  // Slot 0 was just freed, so this flag alone is what makes the next two calls busy.
  session_->RaiseFlags(KXS_INVITEPENDING);
  EXPECT_EQ(session_->PlaceCall(kCallPrivate, kBobCallId, ""), KXE_BUSY);
  EXPECT_EQ(session_->PlaceCall(kCallHalfPrivateStart, kBobCallId, ""), KXE_BUSY);
  EXPECT_TRUE(transport_.SentRequests().empty());
  // This comes last because it does send a request, which would spoil the check for none above.
  EXPECT_EQ(session_->PlaceCall(kCallBroadcast, "", ""), 0);
}

// Walks the result codes of the broker's answer to a create. Each row places a new call first,
// since an answer counts only while a create is waiting.
TEST_F(CallTest, ConferenceCreatedResults) {
  struct Case {
    const char* name;
    bool has_result;
    int32_t result;
    uint32_t code;
  };
  // Results 2 and 405 share one code, and a number without a meaning of its own, such as 7, falls
  // back to KXE_BREAK_NO_RESOURCES. A missing result is not a refusal but a bad reply.
  const Case cases[] = {
      {"created", true, 1, 0},
      {"denied", true, 2, KXE_BREAK_ACCESS_DENIED},
      {"no credits", true, 3, KXE_BREAK_NO_CREDITS},
      {"forbidden", true, 405, KXE_BREAK_ACCESS_DENIED},
      {"server busy", true, 411, KXE_BREAK_SERVER_BUSY_CREATE},
      {"name exists", true, 412, KXE_BREAK_NAME_EXISTS},
      {"other", true, 7, KXE_BREAK_NO_RESOURCES},
      {"no result", false, 0, KXE_BAD_REPLY},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    session_->slot(0).ClearSlot();
    // The "created" row goes on to invite the callee and so arms this timer; it must not run on
    // into the rows after it.
    session_->timers().Cancel(kTimerInvite);
    ASSERT_EQ(session_->PlaceCall(kCallPrivate, kBobCallId, ""), 0);
    Clear();
    MessageContainer body;
    body.AddString(kKeyMethod, kMethodConferenceCreated);
    body.AddString(kKeyName, kConferenceName);
    // For the last row the key is left out altogether; sending 0 instead would test an unknown
    // result, not a missing one.
    if (c.has_result) body.AddInt(kKeyResult, c.result);
    FromBroker(body);
    EXPECT_EQ(LastCode(), c.code);
    ASSERT_FALSE(host_.Words().empty());
    // The low 16 bits of the posted status word carry the code of the report and the bits above
    // them the state flags, so the mask compares the code alone.
    EXPECT_EQ(host_.Words().back() & 0xFFFF, c.code);
    const bool created = c.code == 0;
    // A bad reply leaves the create to its timer.
    EXPECT_EQ(session_->timers().IsDue(kTimerCreateConference), c.has_result);
    // After a bad reply the create is still waiting, so the checks for a settled slot do not
    // apply.
    if (!c.has_result) continue;
    EXPECT_EQ(session_->slot(0).conference_name, created ? kConferenceName : "");
    EXPECT_EQ(session_->slot(0).state, created ? kSlotStateAccepted : kSlotStateIdle);
    // A successful answer leads straight to the invite within the same delivery; a refusal must
    // not invite anyone.
    EXPECT_EQ(transport_.SentWithMethod(kMethodInvite).size(), created ? 1u : 0u);
  }
}

// With slot 0 idle, a successful answer has no create to belong to. Taking it would name a
// conference in the slot and send an invite for a call the user never placed.
TEST_F(CallTest, ConferenceCreatedWithoutACreateIsIgnored) {
  FromBroker({{kKeyMethod, std::string(kMethodConferenceCreated)},
              {kKeyResult, 1},
              {kKeyName, std::string(kConferenceName)}});
  EXPECT_EQ(LastCode(), kConferenceNoNews);
  EXPECT_EQ(session_->slot(0).conference_name, "");
  EXPECT_TRUE(transport_.SentRequests().empty());
}

// Follows a call through the broker's answer to the invite it triggers, once with direct
// connections allowed and once without. The mode offered in the request must also be the one kept
// in slot 0.
TEST_F(CallTest, InviteAfterCreated) {
  struct Case {
    int32_t disable_direct;
    int32_t direct_connect;
  };
  for (const Case c : {Case{0, kModeUndecided}, Case{1, kModeRelay}}) {
    SCOPED_TRACE(c.disable_direct);
    // This setting belongs to the whole process, not to the session, so it outlives the row and is
    // put back at the end of the test.
    ProcessSettings::Instance().set_disable_direct(c.disable_direct);
    // Frees slot 0 from the row before, as CallCreated has to place a call of its own.
    session_->slot(0).ClearSlot();
    session_->timers().Cancel(kTimerInvite);
    Clear();
    CallCreated();
    const auto sent = transport_.SentWithMethod(kMethodInvite);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].tag, kConferenceTag);
    EXPECT_EQ(sent[0].destination, "TEST:1");
    const MessageContainer body = SentBody(kMethodInvite);
    EXPECT_EQ(Text(body, kKeyConference), kConferenceName);
    EXPECT_EQ(Text(body, kKeyCallId), kBobCallId);
    EXPECT_EQ(Int(body, kKeyDirectConnect), c.direct_connect);
    EXPECT_EQ(AudioSend(body), 7);
    EXPECT_EQ(session_->slot(0).connection_mode, c.direct_connect);
    EXPECT_FALSE(session_->timers().IsDue(kTimerInvite));
    // The two timers hand over: the answer stops the create's timer, and the invite starts its
    // own.
    EXPECT_TRUE(session_->timers().IsDue(kTimerCreateConference));
    EXPECT_EQ(host_.Words().back() & 0xFFFF, 0u);
  }
  // Left at 1, the setting would make later tests in this process see relay mode.
  ProcessSettings::Instance().set_disable_direct(0);
}

// A hang-up can overtake the answer to the create. The conference has no name yet, so nothing can
// be sent; the wish is kept in the slot and carried out when the name arrives.
TEST_F(CallTest, HangupBeforeCreatedDeletesTheLateConference) {
  ASSERT_EQ(session_->PlaceCall(kCallPrivate, kBobCallId, ""), 0);
  Clear();
  EXPECT_EQ(session_->Hangup(), 0);
  EXPECT_TRUE(transport_.SentRequests().empty());
  // The state is a set of bits: hanging up is added to the sent state and does not replace it, so
  // the session still knows that an answer is due.
  EXPECT_EQ(session_->slot(0).state, kSlotStateSent | kSlotStateHangingUp);
  // The hang-up's timer runs although no request went out, so the slot does not wait for ever if
  // the create is never answered.
  EXPECT_FALSE(session_->timers().IsDue(kTimerHangupOwn));

  FromBroker({{kKeyMethod, std::string(kMethodConferenceCreated)},
              {kKeyResult, 1},
              {kKeyName, std::string(kConferenceName)}});
  EXPECT_TRUE(transport_.SentWithMethod(kMethodInvite).empty());
  // The hanging-up bit turns the late success into a deletion where an invite would otherwise
  // follow.
  const MessageContainer body = SentBody(kMethodDeleteConference);
  EXPECT_EQ(Text(body, kKeyName), kConferenceName);
  EXPECT_EQ(transport_.SentWithMethod(kMethodDeleteConference)[0].tag, kConferenceTag);

  // A hot conference still being created is simply forgotten.
  session_->slot(0).ClearSlot();
  // The slot goes idle at once here, without the hanging-up bit the one-to-one call above was
  // given.
  ASSERT_EQ(session_->PlaceCall(kCallHotCreate, "@c_hot", "pw"), 0);
  session_->Hangup();
  EXPECT_EQ(session_->slot(0).state, kSlotStateIdle);
}

// An invitation passes through two flags: KXS_INVITEPENDING while the direct path is probed, then
// KXS_INVITED once it is shown. The host hears nothing in the first phase, yet slot 1 is already
// taken.
TEST_F(CallTest, IncomingInvitationWaitsForTheProbe) {
  FromBroker({{kKeyMethod, std::string(kMethodInvite)},
              {kKeyConference, std::string(kConferenceName)},
              {kKeyName, std::string("bob")},
              {kKeyDirectConnect, 4},
              {kKeyNeedConnectInfo, true}});
  EXPECT_EQ(LastCode(), kConferenceNoNews);
  EXPECT_TRUE(host_.Words().empty());
  EXPECT_TRUE(Word() & KXS_INVITEPENDING);
  EXPECT_FALSE(Word() & KXS_INVITED);
  const ConferenceRecord& invited = session_->slot(1);
  EXPECT_EQ(invited.conference_name, kConferenceName);
  EXPECT_EQ(invited.user_name, "bob");
  EXPECT_EQ(invited.kind, kSlotKindOneToOne);
  // The 4 sent by the broker is kept as undecided here; with direct connections disabled the same
  // 4 becomes relay, as the next test shows.
  EXPECT_EQ(invited.connection_mode, kModeUndecided);
  EXPECT_TRUE(invited.need_connect_info);
  // The probe's timer is running, so the wait for the probe is bounded.
  EXPECT_FALSE(session_->timers().IsDue(kTimerDirectProbe));

  // A second invitation is rejected at once, naming its own conference and inviter.
  FromBroker({{kKeyMethod, std::string(kMethodInvite)},
              {kKeyConference, std::string("c18@TEST:1")},
              {kKeyName, std::string("carol")},
              {kKeyDirectConnect, 4}});
  EXPECT_EQ(LastCode(), kConferenceNoNews);
  // The refusal must be built from the second message, not from slot 1, which still holds bob's
  // invitation. The inviter goes under kKeyName and this user under kKeyUserName.
  const MessageContainer reject = SentBody(kMethodReject);
  EXPECT_EQ(Text(reject, kKeyConference), "c18@TEST:1");
  EXPECT_EQ(Text(reject, kKeyName), "carol");
  EXPECT_EQ(Text(reject, kKeyUserName), kAlice);
  // The first invitation survives: refusing carol must not overwrite the slot.
  EXPECT_EQ(session_->slot(1).user_name, "bob");

  // Shown: the probe's timer goes at the next report, the answer's runs.
  session_->SetInvited(true);
  EXPECT_TRUE(Word() & KXS_INVITED);
  EXPECT_FALSE(Word() & KXS_INVITEPENDING);
  EXPECT_FALSE(session_->timers().IsDue(kTimerUserAnswer));
  session_->PostStatus(KXE_CALL_STATE, 0);
  EXPECT_TRUE(session_->timers().IsDue(kTimerDirectProbe));
}

// The broker offers 4, but the local setting wins and the mode becomes relay at once, without
// waiting for a probe to decide it.
TEST_F(CallTest, InvitationModeWithDirectConnectionsDisabled) {
  ProcessSettings::Instance().set_disable_direct(1);
  FromBroker({{kKeyMethod, std::string(kMethodInvite)},
              {kKeyConference, std::string(kConferenceName)},
              {kKeyName, std::string("bob")},
              {kKeyDirectConnect, 4}});
  // Put back before the check: the mode was fixed when the invitation arrived, so the slot does
  // not depend on the setting any more.
  ProcessSettings::Instance().set_disable_direct(0);
  EXPECT_EQ(session_->slot(1).connection_mode, kModeRelay);
}

// The last argument of FromBroker names the sender. The same messages that work from the broker
// must have no effect from a name the session does not take as one.
TEST_F(CallTest, StrangersCannotPushCallMessages) {
  FromBroker({{kKeyMethod, std::string(kMethodInvite)},
              {kKeyConference, std::string(kConferenceName)},
              {kKeyName, std::string("mallory")}},
             "stranger:1");
  EXPECT_EQ(session_->slot(1).conference_name, "");
  EXPECT_FALSE(Word() & KXS_INVITEPENDING);
  // A real call is set up now, so the "Accept" below names a conference that exists and only its
  // sender is wrong.
  CallCreated();
  Clear();
  FromBroker({{kKeyMethod, std::string(kMethodAccept)},
              {kKeyConference, std::string(kConferenceName)},
              {kKeyDirectConnect, 1}},
             "stranger:1");
  EXPECT_FALSE(Word() & KXS_CONFERENCE);
  // The message is dropped before it can produce a report; even a refusal would show up here as a
  // post.
  EXPECT_TRUE(host_.Posts().empty());
}

TEST_F(CallTest, AcceptingAnInvitation) {
  // Nothing to accept.
  EXPECT_EQ(session_->Accept(), KXE_BUSY);
  EXPECT_TRUE(transport_.SentRequests().empty());

  // Unlike a bare invite message, this helper leaves the invitation shown to the user, with
  // direct-connect value 4.
  Invited(4);
  // Drops what the invitation itself reported, so that Codes() below holds only what Accept()
  // causes.
  Clear();
  ASSERT_EQ(session_->Accept(), 0);
  EXPECT_FALSE(Word() & KXS_INVITED);
  EXPECT_EQ(Codes(), std::vector<uint32_t>{KXE_CALL_STATE});
  const MessageContainer body = SentBody(kMethodAccept);
  EXPECT_EQ(Text(body, kKeyConference), kConferenceName);
  EXPECT_EQ(Text(body, kKeyName), "bob");
  EXPECT_EQ(Text(body, kKeyUserName), kAlice);
  // The value the invitation offered goes back unchanged; the path is settled only by the broker's
  // "Accept" that follows.
  EXPECT_EQ(Int(body, kKeyDirectConnect), 4);
  EXPECT_EQ(AudioSend(body), 7);
  // Accepted means that the user agreed and the broker was told. KXS_CONFERENCE and the current
  // slot change only with the broker's answer.
  EXPECT_EQ(session_->slot(1).state, kSlotStateAccepted);
  EXPECT_FALSE(session_->timers().IsDue(kTimerAccept));

  // The broker's "Accept" makes the invitation the current call and its media connect.
  channels_.SetReaction(Side::kSend, Reaction::kConnect);
  // Both channel directions are set to connect, so the media failure at the end comes from the
  // missing endpoint and not from the fake channels.
  channels_.SetReaction(Side::kReceive, Reaction::kConnect);
  Clear();
  AcceptFromBroker(kConferenceName, 2);
  // Due again means stopped: the answer has arrived and the accept waits no longer.
  EXPECT_TRUE(session_->timers().IsDue(kTimerAccept));
  EXPECT_EQ(session_->current_slot(), 1u);
  EXPECT_TRUE(Word() & KXS_CONFERENCE);
  EXPECT_EQ(session_->slot(1).connection_mode, kModeAcceptBoth);
  EXPECT_EQ(Codes(), std::vector<uint32_t>{KXE_CALL_STATE});
  // The mirrored mode accepts both streams; without pinged addresses of the peer there is no
  // endpoint to accept from, so the media fail.
  EXPECT_EQ(Media(), std::vector<uintptr_t>{KXM_MEDIA_FAILED});
}

// The path value describes the other side's part, so the caller must take the opposite one for the
// two ends to fit together.
TEST_F(CallTest, TheCallersAcceptMirrorsThePath) {
  struct Case {
    int32_t direct;  // -1: none
    int32_t mode;
  };
  // Only 1 and 2 swap: a 1 from the broker becomes mode 2 and a 2 becomes mode 1. The values 0, 3
  // and 4 stay as they are, and a message without the value counts as 0.
  const Case cases[] = {{1, 2}, {2, 1}, {0, 0}, {3, 3}, {4, 4}, {-1, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.direct);
    ResetCalls();
    session_->timers().Cancel(kTimerInvite);
    CallCreated();
    Clear();
    AcceptFromBroker(kConferenceName, c.direct);
    EXPECT_EQ(session_->slot(0).connection_mode, c.mode);
    EXPECT_EQ(session_->current_slot(), 0u);
    EXPECT_TRUE(Word() & KXS_CONFERENCE);
    // The callee has answered, so the invite's timer stops and can no longer report the call as
    // unanswered.
    EXPECT_TRUE(session_->timers().IsDue(kTimerInvite));
    EXPECT_EQ(Codes().front(), KXE_CALL_STATE);
    // Whatever the mode, the start of the media is reported exactly once.
    EXPECT_EQ(Media().size(), 1u);
  }
}

// An "Accept" for a conference no slot names is cleaned up by deleting that conference. The
// running call must not be touched, neither by a hang-up nor by a change of slot or flags.
TEST_F(CallTest, StrayAcceptDeletesThatConferenceOnly) {
  channels_.SetReaction(Side::kSend, Reaction::kConnect);
  channels_.SetReaction(Side::kReceive, Reaction::kConnect);
  CallCreated();
  AcceptFromBroker(kConferenceName, 0);
  // Makes sure that a call really runs, otherwise the later checks that it still does would prove
  // nothing.
  ASSERT_EQ(session_->current_slot(), 0u);
  Clear();
  AcceptFromBroker("c99@TEST:1", 0);
  EXPECT_EQ(LastCode(), kConferenceNoNews);
  EXPECT_EQ(Text(SentBody(kMethodDeleteConference), kKeyName), "c99@TEST:1");
  EXPECT_TRUE(transport_.SentWithMethod(kMethodHangup).empty());
  EXPECT_EQ(session_->current_slot(), 0u);
  EXPECT_TRUE(Word() & KXS_CONFERENCE);
  EXPECT_EQ(session_->slot(0).conference_name, kConferenceName);
}

// Here the conference is known, but its slot is already hanging up. The callee's late answer must
// not start media for a call the caller has left, so the conference is deleted instead.
TEST_F(CallTest, AcceptAfterTheCallerHungUpDeletesTheConference) {
  CallCreated();
  session_->Hangup();
  Clear();
  AcceptFromBroker(kConferenceName, 0);
  EXPECT_EQ(LastCode(), kConferenceNoNews);
  EXPECT_EQ(Text(SentBody(kMethodDeleteConference), kKeyName), kConferenceName);
  EXPECT_FALSE(Word() & KXS_CONFERENCE);
  // The "Accept" did not make slot 0 the current one, although it named its conference.
  EXPECT_EQ(session_->current_slot(), kIdleSlot);
  EXPECT_TRUE(Media().empty());
}

// Each cause in the broker's "Reject" maps to one code for the host, and in each case the call is
// over: slot 0 is emptied and the invite's timer stopped.
TEST_F(CallTest, RejectCauses) {
  struct Case {
    bool has_cause;
    int32_t cause;
    uint32_t code;
  };
  // Causes 6 and 9 have no meaning of their own and give KXE_BAD_RESULT, as does a message without
  // a cause. A cause of 0, however, is a plain rejection, so absent and zero must not be mixed up.
  const Case cases[] = {
      {true, 0, KXE_BREAK_REJECTED},      {true, 1, KXE_BREAK_FULL},
      {true, 2, KXE_BREAK_BUSY},          {true, 3, KXE_BREAK_UNAVAILABLE},
      {true, 4, KXE_BREAK_SERVER_BUSY},   {true, 5, KXE_BREAK_NOT_FOUND},
      {true, 6, KXE_BAD_RESULT},          {true, 7, KXE_BREAK_NO_CREDITS},
      {true, 8, KXE_BREAK_ACCESS_DENIED}, {true, 9, KXE_BAD_RESULT},
      {true, 10, KXE_BREAK_NO_RESOURCES}, {false, 0, KXE_BAD_RESULT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cause);
    // No reset is needed between rows, because the rejection checked in the row before has freed
    // slot 0.
    CallCreated();
    MessageContainer body;
    body.AddString(kKeyMethod, kMethodReject);
    body.AddString(kKeyConference, kConferenceName);
    body.AddString(kKeyCallId, kBobCallId);
    if (c.has_cause) body.AddInt(kKeyCause, c.cause);
    FromBroker(body);
    EXPECT_EQ(LastCode(), c.code);
    EXPECT_EQ(session_->slot(0).conference_name, "");
    EXPECT_EQ(session_->slot(0).state, kSlotStateIdle);
    EXPECT_TRUE(session_->timers().IsDue(kTimerInvite));
  }
  // Before the conference exists, the call id names the call.
  ASSERT_EQ(session_->PlaceCall(kCallPrivate, kBobCallId, ""), 0);
  // No conference key is sent: the create has not been answered, so slot 0 holds only the callee's
  // id to match the message by.
  FromBroker({{kKeyMethod, std::string(kMethodReject)},
              {kKeyCallId, std::string(kBobCallId)},
              {kKeyCause, 5}});
  EXPECT_EQ(LastCode(), KXE_BREAK_NOT_FOUND);
  EXPECT_EQ(session_->slot(0).state, kSlotStateIdle);
}

// The missed list is fetched first because a call is added only to a history that has been
// fetched; without that the rejection would leave no trace to check.
TEST_F(CallTest, RejectingTheInvitation) {
  FetchList(KXL_MISSED);
  Invited();
  Clear();
  // With empty arguments the conference and the inviter are taken from the waiting invitation, as
  // the request below shows.
  EXPECT_EQ(session_->Reject("", ""), 0);
  EXPECT_FALSE(Word() & KXS_INVITED);
  const MessageContainer body = SentBody(kMethodReject);
  EXPECT_EQ(Text(body, kKeyConference), kConferenceName);
  EXPECT_EQ(Text(body, kKeyName), "bob");
  EXPECT_EQ(Text(body, kKeyUserName), kAlice);
  EXPECT_EQ(ListNames(KXL_MISSED), std::vector<std::string>{"bob"});
  const std::vector<uint32_t> codes = Codes();
  // Searched for rather than compared in order, since the hang of other reports around it is not
  // what this test settles.
  EXPECT_NE(std::find(codes.begin(), codes.end(), KXE_LIST_READY(KXL_MISSED)), codes.end());
}

// One message ends a call in any stage, but what the host is told depends on the stage. The slot,
// the flags and the hang-up timer are cleared in all rows.
TEST_F(CallTest, ConferenceDeletedCases) {
  struct Case {
    const char* name;
    std::size_t slot;
    int32_t state;
    bool current;  // the running call
    bool invited;
    std::vector<uint32_t> codes;
  };
  // KXE_BREAK_HANGUP is told only for a call that was accepted, not yet running and not being hung
  // up by this user. The running call and the shown invitation each give two call-state reports,
  // the rest one.
  const Case cases[] = {
      {"current call", 0, kSlotStateMedia, true, false, {KXE_CALL_STATE, KXE_CALL_STATE}},
      {"own call accepted", 0, kSlotStateAccepted, false, false, {KXE_BREAK_HANGUP}},
      {"own call with media", 0, kSlotStateMedia, false, false, {KXE_CALL_STATE}},
      {"own call hanging up",
       0,
       kSlotStateAccepted | kSlotStateHangingUp,
       false,
       false,
       {KXE_CALL_STATE}},
      {"invitation", 1, kSlotStateIdle, false, true, {KXE_CALL_STATE, KXE_CALL_STATE}},
      {"incoming call", 1, kSlotStateAccepted, false, false, {KXE_BREAK_HANGUP}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetCalls();
    ConferenceRecord& slot = session_->slot(c.slot);
    // The slot is filled by hand, so that each state is tested without the messages and reports
    // that would normally lead to it.
    slot.conference_name = kConferenceName;
    slot.user_name = "bob";
    slot.state = c.state;
    if (c.current) {
      session_->set_current_slot(c.slot);
      session_->RaiseFlags(KXS_CONFERENCE);
    }
    if (c.invited) session_->RaiseFlags(KXS_INVITED);
    // Armed on purpose: an idle timer reads as due as well, so without this the check below would
    // pass even if the deletion never stopped it.
    session_->timers().Arm(c.slot == 0 ? kTimerHangupOwn : kTimerHangupInvited);
    Clear();
    FromBroker({{kKeyMethod, std::string(kMethodConferenceDeleted)},
                {kKeyResult, 0},
                {kKeyName, std::string(kConferenceName)}});
    EXPECT_EQ(Codes(), c.codes);
    EXPECT_EQ(slot.conference_name, "");
    EXPECT_FALSE(Word() & (KXS_CONFERENCE | KXS_INVITED | KXS_INVITEPENDING));
    EXPECT_TRUE(session_->timers().IsDue(c.slot == 0 ? kTimerHangupOwn : kTimerHangupInvited));
    EXPECT_EQ(session_->current_slot(), kIdleSlot);
  }
  Clear();
  // No slot names this conference, so the message is consumed quietly.
  FromBroker({{kKeyMethod, std::string(kMethodConferenceDeleted)},
              {kKeyResult, 0},
              {kKeyName, std::string("c99@TEST:1")}});
  EXPECT_EQ(LastCode(), kConferenceNoNews);
  // By now no slot names this conference either, yet the answer is a bad reply and not "no news":
  // a missing result is noticed whatever the name.
  FromBroker({{kKeyMethod, std::string(kMethodConferenceDeleted)},
              {kKeyName, std::string(kConferenceName)}});
  EXPECT_EQ(LastCode(), KXE_BAD_REPLY);
}

// The caller gives up before the user answers. That is recorded like a rejection by the user: the
// inviter goes into the missed list, provided it was fetched.
TEST_F(CallTest, ACancelledInvitationIsAMissedCall) {
  FetchList(KXL_MISSED);
  Invited();
  Clear();
  FromBroker({{kKeyMethod, std::string(kMethodConferenceDeleted)},
              {kKeyResult, 0},
              {kKeyName, std::string(kConferenceName)}});
  EXPECT_EQ(ListNames(KXL_MISSED), std::vector<std::string>{"bob"});
}

// Hangup() takes no argument and has to find the call itself: the own call in slot 0, or the
// incoming one in slot 1 once it was accepted.
TEST_F(CallTest, HangupChoosesTheCall) {
  // The own call.
  CallCreated();
  // Set by hand, because after CallCreated the callee has only been invited and no slot is current
  // yet.
  session_->set_current_slot(0);
  Clear();
  session_->Hangup();
  MessageContainer body = SentBody(kMethodHangup);
  EXPECT_EQ(Text(body, kKeyConference), kConferenceName);
  EXPECT_EQ(Text(body, kKeyName), kAlice);
  EXPECT_EQ(transport_.SentWithMethod(kMethodHangup)[0].tag, kConferenceTag);
  // The slot keeps its accepted bit and its name while the request is under way; they are needed
  // to match the broker's answer.
  EXPECT_EQ(session_->slot(0).state, kSlotStateAccepted | kSlotStateHangingUp);
  EXPECT_FALSE(session_->timers().IsDue(kTimerHangupOwn));

  // The accepted incoming call.
  ResetCalls();
  Invited();
  // Accepting is enough to make the call one that can be hung up; the broker's "Accept" has not
  // arrived here.
  session_->Accept();
  Clear();
  session_->Hangup();
  body = SentBody(kMethodHangup);
  EXPECT_EQ(Text(body, kKeyConference), kConferenceName);
  EXPECT_EQ(session_->slot(1).state, kSlotStateAccepted | kSlotStateHangingUp);
  EXPECT_FALSE(session_->timers().IsDue(kTimerHangupInvited));

  // An invitation not accepted, or nothing at all: nothing to hang up.
  ResetCalls();
  Invited();
  Clear();
  session_->Hangup();
  // The second attempt is made with the link down, to show that a hang-up then stays silent too.
  session_->SetLinkState(false);
  session_->Hangup();
  EXPECT_TRUE(transport_.SentRequests().empty());
}

// The same function does two things. Outside a conference it deletes the one named; inside one it
// ignores the name and hangs up the current call.
TEST_F(CallTest, DeleteConferenceIsTheHangupWhileInAConference) {
  session_->DeleteConference("c5@TEST:1");
  EXPECT_EQ(Text(SentBody(kMethodDeleteConference), kKeyName), "c5@TEST:1");
  CallCreated();
  session_->RaiseFlags(KXS_CONFERENCE);
  session_->set_current_slot(0);
  Clear();
  // The name differs from the running conference on purpose: the hang-up below must carry the
  // current one.
  session_->DeleteConference("c5@TEST:1");
  EXPECT_TRUE(transport_.SentWithMethod(kMethodDeleteConference).empty());
  EXPECT_EQ(Text(SentBody(kMethodHangup), kKeyConference), kConferenceName);
}

// The notice comes over the login service, not the conference one, and still has to end the
// running call, since the user behind it is no longer logged in.
TEST_F(CallTest, LoggedOutDuringACallHangsUp) {
  CallCreated();
  session_->RaiseFlags(KXS_CONFERENCE);
  session_->set_current_slot(0);
  Clear();
  Deliver(kMsgLogin, kEnvelopeKindRequest,
          Body({{kKeyMethod, std::string(kMethodUserLoggedout)}, {kKeyResult, 1}}), kServiceLogin);
  EXPECT_EQ(transport_.SentWithMethod(kMethodHangup).size(), 1u);
}

// Lets three timers expire in turn. The last two belong together: the unanswered invite hangs the
// call up, which arms the hang-up timer, which then expires itself.
TEST_F(CallTest, CreateAndAnswerTimers) {
  // 6: the create went unanswered.
  ASSERT_EQ(session_->PlaceCall(kCallBroadcast, "", ""), 0);
  Clear();
  // The extra 100 ms carry the clock safely past the deadline.
  Advance(kRequestTimeoutMs + 100);
  EXPECT_EQ(Codes(), (std::vector<uint32_t>{KXE_BREAK_NO_RESOURCES, KXE_NOANSWER}));
  EXPECT_EQ(session_->slot(0).state, kSlotStateIdle);

  // 7: the callee never answered; the call is hung up too.
  session_->SetLinkState(true);
  // Slot 0 is emptied for the next call. The link is raised again just before, because unanswered
  // requests count towards taking it down.
  session_->slot(0).ClearSlot();
  CallCreated();
  Clear();
  Advance(kRequestTimeoutMs + 100);
  EXPECT_EQ(Codes(), (std::vector<uint32_t>{KXE_BREAK_REJECTED, KXE_NOANSWER}));
  EXPECT_EQ(Text(SentBody(kMethodHangup), kKeyConference), kConferenceName);
  // The hang-up sent by the expired timer waits for an answer of its own, and that wait is what
  // the next step lets run out.
  EXPECT_FALSE(session_->timers().IsDue(kTimerHangupOwn));

  // 11 without a running call: slot 0 waits no more.
  Clear();
  Advance(kRequestTimeoutMs + 100);
  EXPECT_EQ(session_->slot(0).state, kSlotStateIdle);
  // The end of the call was already told when the invite expired, so this second expiry must stay
  // quiet.
  EXPECT_TRUE(Codes().empty());
}

TEST_F(CallTest, InvitationTimers) {
  // 14: the user never answered.
  Invited();
  Clear();
  // The probe's timer is taken out so that only the user's answer can run out during the next
  // step.
  session_->timers().Cancel(kTimerDirectProbe);
  Advance(kRequestTimeoutMs + 100);
  EXPECT_FALSE(Word() & KXS_INVITED);
  EXPECT_EQ(Codes(), std::vector<uint32_t>{KXE_CALL_STATE});

  // 10: the accept went unanswered.
  session_->slot(1).state = kSlotStateAccepted;
  // State and timer are set by hand: only the expiry is of interest, not the accept that normally
  // starts it.
  session_->timers().Arm(kTimerAccept);
  Advance(kRequestTimeoutMs + 100);
  EXPECT_EQ(session_->slot(1).state, kSlotStateIdle);
}

// A hang-up whose answer never comes still has to free the slot. With a running call the expiry
// ends it and tells the host; without one it only sets the state back to idle.
TEST_F(CallTest, HangupTimersEndTheRunningCall) {
  struct Case {
    std::size_t slot;
    int32_t timer;
  };
  for (const Case c : {Case{0, kTimerHangupOwn}, Case{1, kTimerHangupInvited}}) {
    SCOPED_TRACE(c.slot);
    for (const bool running : {true, false}) {
      SCOPED_TRACE(running);
      // Each round leaves a request unanswered, so the link is raised again before the next one.
      session_->SetLinkState(true);
      ConferenceRecord& slot = session_->slot(c.slot);
      slot.conference_name = kConferenceName;
      slot.state = kSlotStateMedia | kSlotStateHangingUp;
      if (running) {
        session_->set_current_slot(c.slot);
        session_->RaiseFlags(KXS_CONFERENCE);
      }
      session_->timers().Arm(c.timer);
      Clear();
      Advance(kRequestTimeoutMs + 100);
      EXPECT_FALSE(Word() & KXS_CONFERENCE);
      EXPECT_EQ(slot.state, kSlotStateIdle);
      // Without a running call the conference name stays in the slot although the state is idle.
      // HangupEndsTheRunningCallNotAnOlderOne builds on exactly this leftover.
      EXPECT_EQ(slot.conference_name, running ? "" : kConferenceName);
      EXPECT_EQ(Codes(), running ? std::vector<uint32_t>{KXE_CALL_STATE} : std::vector<uint32_t>{});
      // Removes the name left over by the round without a running call before the next round
      // starts.
      slot.ClearSlot();
    }
  }
}

// The periodic ping tells the broker that this user is still in the conference, so it must stay
// silent without one. Both halves let the same interval pass; only the call differs.
TEST_F(CallTest, ConferencePingOnlyWhileInAConference) {
  Advance(kConferencePingIntervalMs);  // the periodic timers are armed
  Clear();
  Advance(kConferencePingIntervalMs + 100);
  EXPECT_TRUE(transport_.SentWithMethod(kMethodPing).empty());

  CallCreated();
  session_->RaiseFlags(KXS_CONFERENCE);
  session_->set_current_slot(0);
  Clear();
  Advance(kConferencePingIntervalMs + 100);
  const auto sent = transport_.SentWithMethod(kMethodPing);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].service, kServiceConference);
  EXPECT_EQ(sent[0].destination, "TEST:1");
  // The ping has a time to live of its own, not the one ordinary requests use.
  EXPECT_EQ(sent[0].time_to_live_ms, kConferencePingTimeToLiveMs);
  EXPECT_EQ(sent[0].tag, "");
  const MessageContainer body = SentBody(kMethodPing);
  EXPECT_EQ(Text(body, kKeyConference), kConferenceName);
  EXPECT_EQ(Text(body, kKeyUserName), kAlice);
  // Each ping starts a wait for its answer, so this timer is running after the send.
  EXPECT_FALSE(session_->timers().IsDue(kTimerPing));
}

// A history that was never fetched is left alone, so the first call leaves no entry in the placed
// list.
TEST_F(CallTest, CallsJoinOnlyFetchedHistories) {
  // Not fetched: nothing added.
  CallCreated();
  EXPECT_TRUE(ListNames(KXL_PLACED).empty());

  ResetCalls();
  FetchList(KXL_PLACED);
  FetchList(KXL_RECEIVED);
  Clear();
  CallCreated();
  // A placed call is listed as soon as its conference exists and the callee is invited, under the
  // callee's id; it need not be answered.
  EXPECT_EQ(ListNames(KXL_PLACED), std::vector<std::string>{kBobCallId});
  const std::vector<uint32_t> codes = Codes();
  EXPECT_NE(std::find(codes.begin(), codes.end(), KXE_LIST_READY(KXL_PLACED)), codes.end());

  // A received call joins when its media connect.
  ResetCalls();
  Invited();
  session_->Accept();
  AcceptFromBroker(kConferenceName, 0);
  EXPECT_EQ(ListNames(KXL_RECEIVED), std::vector<std::string>{"bob"});
}

// Both requests act on the conference of the current slot. Setting that slot is enough here, even
// though KXS_CONFERENCE is never raised.
TEST_F(CallTest, KickAndIgnoreNeedACurrentConference) {
  EXPECT_EQ(session_->Kick("carol"), KXE_BUSY);
  EXPECT_EQ(session_->Ignore("carol"), KXE_BUSY);
  EXPECT_TRUE(transport_.SentRequests().empty());
  CallCreated();
  session_->set_current_slot(0);
  Clear();
  EXPECT_EQ(session_->Kick("carol"), 0);
  EXPECT_EQ(session_->Ignore("dave"), 0);
  const MessageContainer kick = SentBody(kMethodKick);
  EXPECT_EQ(Text(kick, kKeyConference), kConferenceName);
  EXPECT_EQ(Text(kick, kKeyName), "carol");
  EXPECT_EQ(Text(SentBody(kMethodIgnore), kKeyName), "dave");
  EXPECT_EQ(transport_.SentWithMethod(kMethodKick)[0].tag, kConferenceTag);
}

// The intercom's go-ahead starts only the intercom this user joined, and only once: taken
// otherwise, it would make a conference with no call behind it, and every later call would be
// refused until the link dropped.
TEST_F(CallTest, SenderConnectedOnlyForTheJoinedIntercom) {
  // The go-ahead is recognised by result 2, and it brings the address the intercom is to send to.
  const auto go_ahead = [&] {
    FromBroker({{kKeyMethod, std::string(kMethodSenderConnected)},
                {kKeyResult, 2},
                {kKeyHost, std::string("10.1.2.255")},
                {kKeyPort, 6000}});
  };
  const auto join = [&] { ASSERT_EQ(session_->Join("ic", "", kJoinTypeIntercom, ""), 0); };
  // Takes the join as far as the broker's answer. Only then is slot 0 accepted, the one state in
  // which the go-ahead counts.
  const auto joined = [&] {
    join();
    FromBroker({{kKeyMethod, std::string(kMethodJoin)},
                {kKeyResult, kJoinResultJoined},
                {kKeyConference, std::string("ic@TEST:1")},
                {kKeyUserName, std::string("olga")}});
    ASSERT_EQ(session_->slot(0).state, kSlotStateAccepted);
  };
  struct Case {
    const char* name;
    std::function<void()> setup;
  };
  // The rows cover what can be in slot 0 at the wrong moment: nothing, a call of another kind, a
  // join not yet answered, and an intercom that has already started.
  const Case refused[] = {
      {"nothing joined", [] {}},
      {"a one-to-one call", [&] { CallCreated(); }},
      {"the join still unanswered", join},
      {"its media already started",
       [&] {
         joined();
         go_ahead();
         // The first go-ahead is the valid one and moves the slot on to media; the repeated one
         // sent by the loop is then refused.
         ASSERT_EQ(session_->slot(0).state, kSlotStateMedia);
       }},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.name);
    ResetCalls();
    c.setup();
    // The state before the message is kept, because each row starts from a different one and the
    // rule is only that nothing changes.
    const uint32_t word = Word();
    const std::size_t current = session_->current_slot();
    const int32_t state = session_->slot(0).state;
    Clear();
    go_ahead();
    EXPECT_EQ(LastCode(), kConferenceNoNews);
    // The low 16 bits hold the last code, which the ignored message itself may change, so only the
    // flags above them are compared.
    EXPECT_EQ(Word() & ~0xFFFFu, word & ~0xFFFFu);
    EXPECT_EQ(session_->current_slot(), current);
    EXPECT_EQ(session_->slot(0).state, state);
    EXPECT_TRUE(host_.Posts().empty());
  }
  // Unsolicited, it left nothing that refuses the next call.
  ResetCalls();
  go_ahead();
  EXPECT_EQ(session_->PlaceCall(kCallPrivate, kBobCallId, ""), 0);

  ResetCalls();
  joined();
  // Any result but 2 is passed over without using up the join: the proper go-ahead right after it
  // still starts the intercom.
  FromBroker({{kKeyMethod, std::string(kMethodSenderConnected)}, {kKeyResult, 1}});
  EXPECT_EQ(LastCode(), kConferenceNoNews);
  EXPECT_FALSE(Word() & KXS_CONFERENCE);
  go_ahead();
  EXPECT_EQ(LastCode(), KXE_CALL_STATE);
  EXPECT_TRUE(Word() & KXS_CONFERENCE);
  EXPECT_EQ(session_->current_slot(), 0u);
  EXPECT_EQ(session_->own().intercom_host, "10.1.2.255");
  EXPECT_EQ(session_->own().intercom_port, 6000);
  EXPECT_EQ(session_->own().intercom_protocol, kIntercomProtocol);
}

// What the session takes from `source`: true when a "PING" request from it was handled (a
// dropped one is not even reported).
class SpeakersTest : public CallTest {
 protected:
  bool Speaks(const std::string& source, uint32_t number = kMsgPing,
              const char* service = kServicePing) {
    // Plants a code that no handler reports. If the message is dropped, the marker is still the
    // last code; if it is handled in any way, even as unknown, another code replaces it.
    session_->PostStatus(kMarkerCode, 0);
    Deliver(number, kEnvelopeKindRequest, Body({{kKeyMethod, std::string("Ping")}}), service,
            source);
    return LastCode() != kMarkerCode;
  }
  // The transport keeps its own list of broker names, so trust has to be checked there as well as
  // in the session.
  bool ToldTheTransport(const std::string& name) const {
    const std::vector<std::string> names = transport_.BrokerNames();
    return std::find(names.begin(), names.end(), name) != names.end();
  }
  void ConferenceDeleted(const std::string& name, const std::string& source = "") {
    FromBroker(
        {{kKeyMethod, std::string(kMethodConferenceDeleted)}, {kKeyResult, 0}, {kKeyName, name}},
        source);
  }
};

// A broker speaks for a conference only once this user created, joined or accepted it, and
// only while it lasts: the broker part of an invitation's conference name makes no broker (a
// broker name also gets the credential in the hello of a link to it).
TEST_F(SpeakersTest, OnlyConferencesTheUserTookMakeBrokers) {
  constexpr char kOther[] = "OTHER:7";
  // The part after the "@" names the broker that runs the conference, here a different one from
  // the home broker.
  const std::string conference = std::string("c5@") + kOther;
  FromBroker({{kKeyMethod, std::string(kMethodInvite)},
              {kKeyConference, conference},
              {kKeyName, std::string("bob")},
              {kKeyDirectConnect, 0}});
  session_->SetInvited(true);
  // The invitation is shown, but the user has not agreed to it, so the broker it names gets no say
  // yet.
  EXPECT_FALSE(Speaks(kOther));
  EXPECT_FALSE(ToldTheTransport(kOther));
  // Nor can it withdraw the invitation.
  ConferenceDeleted(conference, kOther);
  EXPECT_TRUE(Word() & KXS_INVITED);
  EXPECT_EQ(session_->slot(kInvitedSlot).conference_name, conference);

  // Accepted: its broker answers, and the call ends through it.
  ASSERT_EQ(session_->Accept(), 0);
  // The accept goes to the broker named by the conference, not to the home broker, so from here on
  // its answers must be let through.
  EXPECT_EQ(transport_.SentWithMethod(kMethodAccept).back().destination, kOther);
  EXPECT_TRUE(Speaks(kOther));
  EXPECT_TRUE(ToldTheTransport(kOther));
  AcceptFromBroker(conference, 0);
  EXPECT_EQ(session_->current_slot(), kInvitedSlot);
  ConferenceDeleted(conference, kOther);
  EXPECT_EQ(session_->slot(kInvitedSlot).conference_name, "");
  // The deletion was the last message this broker could send: with the slot emptied, both the
  // session and the transport forget it.
  EXPECT_FALSE(Speaks(kOther));
  EXPECT_FALSE(ToldTheTransport(kOther));

  // A conference this user created, until the callee's broker rejects it.
  ASSERT_EQ(session_->PlaceCall(kCallPrivate, kBobCallId, ""), 0);
  EXPECT_FALSE(Speaks("CONF:2"));
  // The answer comes from the home broker but names a conference on another one; that is the
  // moment CONF:2 becomes a speaker.
  FromBroker({{kKeyMethod, std::string(kMethodConferenceCreated)},
              {kKeyResult, 1},
              {kKeyName, std::string("c9@CONF:2")}});
  EXPECT_TRUE(Speaks("CONF:2"));
  EXPECT_TRUE(ToldTheTransport("CONF:2"));
  FromBroker({{kKeyMethod, std::string(kMethodReject)},
              {kKeyConference, std::string("c9@CONF:2")},
              {kKeyCause, 0}},
             "CONF:2");
  EXPECT_EQ(LastCode(), KXE_BREAK_REJECTED);
  EXPECT_FALSE(Speaks("CONF:2"));
  EXPECT_FALSE(ToldTheTransport("CONF:2"));

  // A group invitation accepted: the broker the join goes to answers it, and the joined
  // conference's broker speaks for it; a refused join trusts nobody.
  for (const int32_t result : {kJoinResultJoined, 0}) {
    SCOPED_TRACE(result);
    ResetCalls();
    FromBroker({{kKeyMethod, std::string(kMethodInviteToMulti)},
                {kKeyConference, std::string("room@OTHER:9")},
                {kKeyUserName, std::string("olga")},
                {kKeyName, std::string("@c_room")},
                {kKeyType, kJoinTypeMulti}});
    // Tested again for group invitations, since they arrive by another message and are accepted by
    // a join.
    EXPECT_FALSE(Speaks("OTHER:9"));
    ASSERT_EQ(session_->Accept(), 0);
    EXPECT_TRUE(Speaks("OTHER:9"));
    // The join was sent to OTHER:9, which answers with a conference on EDGE:3. Trust moves along
    // with the name: afterwards EDGE:3 may speak if the join succeeded, and OTHER:9 in neither
    // case.
    FromBroker({{kKeyMethod, std::string(kMethodJoin)},
                {kKeyResult, result},
                {kKeyConference, std::string("room@EDGE:3")},
                {kKeyUserName, std::string("olga")}},
               "OTHER:9");
    EXPECT_EQ(Word() & KXS_CONFERENCE, result == kJoinResultJoined ? KXS_CONFERENCE : 0u);
    EXPECT_FALSE(Speaks("OTHER:9"));
    EXPECT_EQ(Speaks("EDGE:3"), result == kJoinResultJoined);
    EXPECT_EQ(ToldTheTransport("EDGE:3"), result == kJoinResultJoined);
  }
}

// The peer of a call speaks (and so counts as a sign that the link lives) only during that
// call; the ways stored for it go when the call is over, but never the own endpoint's or a
// broker's.
TEST_F(SpeakersTest, AFormerPeerSpeaksNoMore) {
  constexpr char kPeer[] = "TEST:42";
  // This message is how the session learns the endpoint the other party of a call is reached at.
  const auto peer_named = [&](const std::string& peer) {
    FromBroker({{kKeyMethod, std::string(kMethodUserAccessibleOn)},
                {kKeyPeerName, std::string("bob")},
                {kKeyPeerEndpoint, peer}});
  };
  const auto own_call = [&](const std::string& peer) {
    CallCreated();
    peer_named(peer);
    AcceptFromBroker(kConferenceName, 0);
  };
  // Each row has a way to gain the peer and a way to lose it; the checks between and after them
  // are shared.
  struct Case {
    const char* name;
    std::function<void(const std::string&)> call;
    std::function<void()> end;
  };
  const Case cases[] = {
      {"deleted by the broker", own_call,
       [&] {
         FromBroker({{kKeyMethod, std::string(kMethodConferenceDeleted)},
                     {kKeyResult, 0},
                     {kKeyName, std::string(kConferenceName)}});
       }},
      {"the hang-up's answer lost", own_call,
       [&] {
         session_->Hangup();
         // The hang-up stays unanswered until its timer runs out, which has to release the peer as
         // well as an answer would.
         Advance(kRequestTimeoutMs + 100);
       }},
      {"the link lost", own_call, [&] { session_->SetLinkState(false); }},
      {"the invitation's slot taken by the next",
       [&](const std::string& peer) {
         FromBroker({{kKeyMethod, std::string(kMethodInvite)},
                     {kKeyConference, std::string(kConferenceName)},
                     {kKeyName, std::string("bob")},
                     {kKeyDirectConnect, 4}});
         peer_named(peer);
         // Never answered.
         session_->SetInvited(true);
         // The invitation is over, but its slot still holds bob and his endpoint. They go only
         // when the next invitation takes the slot, which is what this row's end does.
         session_->SetInvited(false);
       },
       [&] {
         FromBroker({{kKeyMethod, std::string(kMethodInvite)},
                     {kKeyConference, std::string("c18@TEST:1")},
                     {kKeyName, std::string("carol")},
                     {kKeyDirectConnect, 0}});
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetCalls();
    c.call(kPeer);
    // Stored after the peer is known, so the count of zero at the end must come from the session's
    // own clean-up.
    StoreWay(kPeer, 4443);
    EXPECT_TRUE(Speaks(kPeer, kMsgClient, kServiceClient));
    c.end();
    // One of the rows ends with the link down. Raising it again makes sure that the silence below
    // is due to the peer and not to the link.
    session_->SetLinkState(true);
    EXPECT_FALSE(Speaks(kPeer, kMsgClient, kServiceClient));
    // Nor does what it sends keep the link counted alive.
    session_->PostStatus(KXE_NOANSWER, 0);
    // The unanswered request just posted is counted. A message from an accepted speaker would show
    // that the link lives and change the count, so it is compared after the peer has tried.
    const int32_t no_answer = session_->no_answer_count();
    Deliver(kMsgClient, kEnvelopeKindRequest, Body({{kKeyMethod, std::string("Ping")}}),
            kServiceClient, kPeer);
    EXPECT_EQ(session_->no_answer_count(), no_answer);
    EXPECT_EQ(StoredWays(kPeer), 0);
  }

  // A peer under the own endpoint's or the home broker's name leaves their ways alone.
  for (const std::string& peer : {session_->endpoint_name(), std::string("TEST:1")}) {
    SCOPED_TRACE(peer);
    ResetCalls();
    StoreWay(peer, 4999);
    // Compared with the count found here, not with a fixed 1, because these names may have ways
    // stored already.
    const int before = StoredWays(peer);
    own_call(peer);
    FromBroker({{kKeyMethod, std::string(kMethodConferenceDeleted)},
                {kKeyResult, 0},
                {kKeyName, std::string(kConferenceName)}});
    // The slot still lets go of the peer's name; only the removal of its ways is held back.
    EXPECT_EQ(session_->slot(kOwnCallSlot).endpoint_name, "");
    EXPECT_EQ(StoredWays(peer), before);
  }
}

// KXAcceptProtocolConnect and KXRejectProtocolConnect answer only what waits for the user; in
// any other state they are busy, send nothing and change nothing.
TEST_F(CallTest, AnswersWithNothingWaitingAreBusy) {
  // Leads an incoming call all the way to running, and stops the setup if it never became the
  // current one.
  const auto running = [&] {
    Invited();
    ASSERT_EQ(session_->Accept(), 0);
    AcceptFromBroker(kConferenceName, 0);
    ASSERT_EQ(session_->current_slot(), kInvitedSlot);
  };
  struct Case {
    const char* name;
    std::function<void()> setup;
    uint32_t accept;
    uint32_t reject;
  };
  // An invitation can be answered even before it is shown, and once only. A join request is the
  // odd one out: it can be rejected here, but Accept() finds it busy.
  const Case cases[] = {
      {"nothing", [] {}, KXE_BUSY, KXE_BUSY},
      {"an invitation still probed",
       [&] {
         FromBroker({{kKeyMethod, std::string(kMethodInvite)},
                     {kKeyConference, std::string(kConferenceName)},
                     {kKeyName, std::string("bob")},
                     {kKeyDirectConnect, 4}});
       },
       0, 0},
      {"accepted while still probed",
       [&] {
         FromBroker({{kKeyMethod, std::string(kMethodInvite)},
                     {kKeyConference, std::string(kConferenceName)},
                     {kKeyName, std::string("bob")},
                     {kKeyDirectConnect, 4}});
         ASSERT_EQ(session_->Accept(), 0);
         // The early accept must also have stopped the probe, so that its timer cannot act on an
         // invitation that is already answered.
         ASSERT_TRUE(session_->timers().IsDue(kTimerDirectProbe));
       },
       KXE_BUSY, KXE_BUSY},
      {"rejected while still probed",
       [&] {
         FromBroker({{kKeyMethod, std::string(kMethodInvite)},
                     {kKeyConference, std::string(kConferenceName)},
                     {kKeyName, std::string("bob")},
                     {kKeyDirectConnect, 4}});
         ASSERT_EQ(session_->Reject("", ""), 0);
       },
       KXE_BUSY, KXE_BUSY},
      {"an invitation shown", [&] { Invited(); }, 0, 0},
      {"accepted, the broker's answer on its way",
       [&] {
         Invited();
         ASSERT_EQ(session_->Accept(), 0);
       },
       KXE_BUSY, KXE_BUSY},
      {"the incoming call running", running, KXE_BUSY, KXE_BUSY},
      {"the incoming call hanging up",
       [&] {
         running();
         session_->Hangup();
       },
       KXE_BUSY, KXE_BUSY},
      {"the own call running",
       [&] {
         CallCreated();
         AcceptFromBroker(kConferenceName, 0);
       },
       KXE_BUSY, KXE_BUSY},
      {"a join request",
       [&] {
         ConferenceRecord& request = session_->slot(kJoinRequestSlot);
         // The request is placed in its slot by hand, with the flag that normally announces it.
         request.conference_name = kConferenceName;
         request.user_name = "quentin";
         session_->RaiseFlags(KXS_JOINREQUEST);
       },
       KXE_BUSY, 0},
  };
  constexpr std::array kTimers = {kTimerInvite, kTimerAccept, kTimerHangupOwn, kTimerHangupInvited,
                                  kTimerUserAnswer};
  for (const Case& c : cases) {
    for (const bool accept : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (accept ? ": accept" : ": reject"));
      ResetCalls();
      c.setup();
      Clear();
      const uint32_t word = Word();
      const std::size_t current = session_->current_slot();
      std::array<int32_t, kConferenceSlots> states{};
      for (std::size_t i = 0; i < kConferenceSlots; ++i) states[i] = session_->slot(i).state;
      // The exact deadlines are kept, not just whether the timers run: a refused answer that
      // restarted a timer would go unnoticed otherwise.
      std::array<std::optional<uint32_t>, kTimers.size()> deadlines;
      for (std::size_t i = 0; i < kTimers.size(); ++i) {
        deadlines[i] = session_->timers().DeadlineOf(kTimers[i]);
      }
      const uint32_t expected = accept ? c.accept : c.reject;
      // What KXAcceptProtocolConnect and KXRejectProtocolConnect run on the session thread.
      EXPECT_EQ(accept ? session_->Accept() : session_->Reject("", ""), static_cast<int>(expected));
      // Where the answer is allowed, a request going out is proof enough; the comparisons below
      // are for refusals only.
      if (expected == 0) {
        EXPECT_FALSE(transport_.SentRequests().empty());
        continue;
      }
      EXPECT_TRUE(transport_.SentRequests().empty());
      EXPECT_TRUE(host_.Posts().empty());
      // The whole word is compared here, code included, because a refused answer makes no report
      // at all.
      EXPECT_EQ(Word(), word);
      EXPECT_EQ(session_->current_slot(), current);
      for (std::size_t i = 0; i < kConferenceSlots; ++i) {
        EXPECT_EQ(session_->slot(i).state, states[i]) << i;
      }
      for (std::size_t i = 0; i < kTimers.size(); ++i) {
        EXPECT_EQ(session_->timers().DeadlineOf(kTimers[i]), deadlines[i]) << kTimers[i];
      }
    }
  }
}

// The broker's "Accept" of the invitation's conference starts the call only as the answer to
// the user's accept: before it, or once the call runs, it changes nothing.
TEST_F(CallTest, TheBrokersAcceptStartsOnlyAnAcceptedInvitation) {
  struct Case {
    const char* name;
    std::function<void()> setup;
  };
  const Case cases[] = {
      {"not answered yet", [&] { Invited(); }},
      {"running",
       [&] {
         Invited();
         ASSERT_EQ(session_->Accept(), 0);
         AcceptFromBroker(kConferenceName, 0);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetCalls();
    c.setup();
    const uint32_t word = Word();
    const std::size_t current = session_->current_slot();
    const int32_t mode = session_->slot(kInvitedSlot).connection_mode;
    Clear();
    // Sent with path 2, which would be mirrored to mode 1. The running call was started with 0, so
    // a second "Accept" taken by mistake would show in the mode.
    AcceptFromBroker(kConferenceName, 2);
    EXPECT_EQ(LastCode(), kConferenceNoNews);
    EXPECT_EQ(Word() & ~0xFFFFu, word & ~0xFFFFu);
    EXPECT_EQ(session_->current_slot(), current);
    EXPECT_EQ(session_->slot(kInvitedSlot).connection_mode, mode);
    EXPECT_TRUE(host_.Posts().empty());
    EXPECT_TRUE(transport_.SentRequests().empty());
  }
}

// Timer 7 watches a call while it rings; once that call is over it reports nothing (its two
// reports would tell of a call that no longer exists, and two "no answer" in a row take the
// link down).
TEST_F(CallTest, TheCalleesAnswerTimerEndsWithTheCall) {
  struct Case {
    const char* name;
    std::function<void()> end;
  };
  const Case cases[] = {
      {"deleted by the broker",
       [&] {
         FromBroker({{kKeyMethod, std::string(kMethodConferenceDeleted)},
                     {kKeyResult, 0},
                     {kKeyName, std::string(kConferenceName)}});
       }},
      {"hung up, the answer lost", [&] { session_->Hangup(); }},
      {"the link lost",
       [&] {
         // The link goes down and comes straight back, so reports missing afterwards cannot be put
         // down to a link that is still lost.
         session_->SetLinkState(false);
         session_->SetLinkState(true);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetCalls();
    CallCreated();
    c.end();
    // Cleared after the call has ended, so that the hang-up one of the rows sends itself does not
    // count as one sent by the timer.
    Clear();
    Advance(kRequestTimeoutMs + 100);
    for (const uint32_t code : Codes()) {
      EXPECT_NE(code, uint32_t{KXE_BREAK_REJECTED});
      EXPECT_NE(code, uint32_t{KXE_NOANSWER});
    }
    EXPECT_TRUE(transport_.SentWithMethod(kMethodHangup).empty());
  }
}

// The hang-up ends the running call, even while slot 0 still names an older conference.
TEST_F(CallTest, HangupEndsTheRunningCallNotAnOlderOne) {
  constexpr char kIncoming[] = "c18@TEST:1";
  struct Case {
    const char* name;
    std::function<void()> own_call;
  };
  const Case cases[] = {
      {"the own call still ringing", [&] { CallCreated(); }},
      {"the own call's hang-up unanswered",
       [&] {
         CallCreated();
         session_->Hangup();
         // Letting the hang-up expire without a running call leaves the slot idle but still named,
         // the leftover this test needs; the next line confirms it.
         Advance(kRequestTimeoutMs + 100);
         ASSERT_EQ(session_->slot(kOwnCallSlot).conference_name, kConferenceName);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetCalls();
    c.own_call();
    const int32_t own_state = session_->slot(kOwnCallSlot).state;
    FromBroker({{kKeyMethod, std::string(kMethodInvite)},
                {kKeyConference, std::string(kIncoming)},
                {kKeyName, std::string("carol")},
                {kKeyDirectConnect, 0}});
    // Stands for the finished probe, so the invitation can be accepted as a shown one.
    session_->SetInvited(true);
    ASSERT_EQ(session_->Accept(), 0);
    AcceptFromBroker(kIncoming, 0);
    ASSERT_EQ(session_->current_slot(), kInvitedSlot);
    Clear();
    // The second row has hung up the own call before. With its timer cancelled here, finding it
    // due below proves that this Hangup() did not touch slot 0.
    session_->timers().Cancel(kTimerHangupOwn);
    EXPECT_EQ(session_->Hangup(), 0);
    EXPECT_EQ(Text(SentBody(kMethodHangup), kKeyConference), kIncoming);
    EXPECT_EQ(session_->slot(kInvitedSlot).state & kSlotStateHangingUp, kSlotStateHangingUp);
    EXPECT_FALSE(session_->timers().IsDue(kTimerHangupInvited));
    EXPECT_TRUE(session_->timers().IsDue(kTimerHangupOwn));
    EXPECT_EQ(session_->slot(kOwnCallSlot).state, own_state);
  }
}

// What the transport tells of the home broker's links: gone, a running call's media are reset
// and the call's end follows them as a call-state change; back, the status check goes out, and
// a call whose media did not outlive the gap ends the same way. Other brokers change nothing.
TEST_F(CallTest, TheHomeBrokersLinksEndTheCallAndBringTheStatusCheck) {
  // An empty broker name means the home broker, so only the rows about another broker have to give
  // one.
  const auto report = [&](BrokerLinkEvent event, uint32_t down_ms, std::string broker = "") {
    if (broker.empty()) broker = session_->server().home_broker;
    kx::Message message;
    message.msg = kMsgBrokerLinks;
    message.wparam = event;
    message.payload = std::make_unique<BrokerLinkPayload>(broker, down_ms);
    session_->HandleThreadMessage(message);
  };
  // Builds a running call directly in slot 0, without broker messages, and clears the record so
  // that only the link report's effects remain.
  const auto in_call = [&] {
    ResetCalls();
    ConferenceRecord& slot = session_->slot(kOwnCallSlot);
    slot.conference_name = kConferenceName;
    slot.state = kSlotStateMedia;
    session_->set_current_slot(kOwnCallSlot);
    session_->RaiseFlags(KXS_CONFERENCE);
    Clear();
  };
  constexpr uint32_t kDownMs = 3000;
  struct Case {
    const char* name;
    BrokerLinkEvent event;
    bool other_broker;
    // How long the call's media have been connected (0: they have no channel).
    uint32_t media_ms;
    bool call_ends;
    bool status_check;
  };
  // With links gone for 3000 ms, media connected for 2999 ms must have started within the gap, so
  // the call is over; at 3001 ms they began before it and have held, so the call stays.
  const Case cases[] = {
      {"lost", kBrokerLinksLost, false, 0, true, false},
      {"lost, another broker", kBrokerLinksLost, true, 0, false, false},
      {"back, media gone with the links", kBrokerLinksBack, false, 0, true, true},
      {"back, media reconnected in the gap", kBrokerLinksBack, false, kDownMs - 1, true, true},
      {"back, media held throughout", kBrokerLinksBack, false, kDownMs + 1, false, true},
      {"back, another broker", kBrokerLinksBack, true, 0, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    in_call();
    if (c.media_ms != 0) channels_.SetConnectedFor(kConferenceName, c.media_ms);
    // The fake counts resets over the whole test, so each row looks at the increase.
    const size_t resets = channels_.ConferencesReset().size();
    report(c.event, kDownMs, c.other_broker ? "OTHER:1" : "");
    EXPECT_EQ(channels_.ConferencesReset().size(), resets + (c.call_ends ? 1 : 0));
    EXPECT_EQ(transport_.SentWithMethod(kMethodCheckUserLoginStatus).size(),
              c.status_check ? 1u : 0u);
    // The media post their ends first: the call's end waits for them.
    EXPECT_TRUE(Codes().empty());
    // Stopping one millisecond short and then adding it pins the delay exactly: the report may
    // come neither early nor late.
    Advance(kCallEndAfterMediaMs - 1);
    EXPECT_TRUE(Codes().empty());
    Advance(1);
    EXPECT_EQ(Codes(),
              c.call_ends ? std::vector<uint32_t>{KXE_CALL_STATE} : std::vector<uint32_t>{});
    EXPECT_EQ((Word() & KXS_CONFERENCE) != 0, !c.call_ends);
    // The slot goes along with the flag: a call that ends gives its name up, and one that is kept
    // still holds it.
    EXPECT_EQ(session_->slot(kOwnCallSlot).conference_name.empty(), c.call_ends);
    // Links lost take the link down; links back leave it to the status check's answer.
    EXPECT_EQ((Word() & KXS_ONLINE) != 0, c.event == kBrokerLinksBack || c.other_broker);
  }

  // Gone without a call: the link's loss alone is told.
  ResetCalls();
  report(kBrokerLinksLost, kDownMs);
  // With no media to wait for, the report comes at once, without the delay a call's end has.
  EXPECT_EQ(Codes(), std::vector<uint32_t>{KXE_NOANSWER});
  EXPECT_FALSE(Word() & KXS_ONLINE);

  // A call kept by the links is ended by a status check that finds the user logged out.
  in_call();
  // Media older than the gap, so the returning links alone leave this call running.
  channels_.SetConnectedFor(kConferenceName, kDownMs + 1);
  report(kBrokerLinksBack, kDownMs);
  DeliverLoginAnswer({{kKeyResult, kLoginResultNotLoggedIn}});
  EXPECT_FALSE(Word() & KXS_CONFERENCE);
  EXPECT_TRUE(session_->slot(kOwnCallSlot).conference_name.empty());
  // The flag and the slot change as soon as the answer is in; only the report to the host waits
  // for the media's delay.
  Advance(kCallEndAfterMediaMs);
  EXPECT_EQ(Codes().back(), static_cast<uint32_t>(KXE_CALL_STATE));
}

TEST_F(CallTest, OtherNameOfTheInvitation) {
  Invited();
  session_->slot(1).display_name = "Bob B.";
  session_->RaiseFlags(KXS_PEERINFO);
  // The buffers start with a letter in them, so that an output written as empty can be told from
  // one never written.
  char user[kNameBufferBytes] = "x";
  char display[kNameBufferBytes] = "x";
  char third[kNameBufferBytes] = "x";
  session_->GetOtherName(user, display, third);
  EXPECT_STREQ(user, "bob");
  EXPECT_STREQ(display, "Bob B.");
  EXPECT_STREQ(third, "");
  // Reading the names uses up the notice: the flag is lowered by the call itself.
  EXPECT_FALSE(Word() & KXS_PEERINFO);
  // A long name is cut to the buffer.
  session_->slot(1).user_name.assign(600, 'u');
  // The other two outputs may be null when the caller wants only the user name.
  session_->GetOtherName(user, nullptr, nullptr);
  // One byte of the buffer is kept for the terminating zero, so a name of 600 letters comes back
  // as kNameBufferBytes - 1 of them.
  EXPECT_EQ(std::string(user), std::string(kNameBufferBytes - 1, 'u'));
}

// A sender the session listens to, but a method its conference handler does not know: this is
// reported with its own code, unlike a message from a stranger, which is dropped without one.
TEST_F(CallTest, UnknownConferenceMethod) {
  FromBroker({{kKeyMethod, std::string("Ping")}});
  EXPECT_EQ(LastCode(), KXE_UNKNOWN_METHOD);
}

}  // namespace
}  // namespace morvelta::testing
