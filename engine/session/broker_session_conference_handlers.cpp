// What the brokers send about calls and conferences ("CONFERENCE"): the created conference,
// an incoming invitation, the other side's accept or reject, the deleted conference and the
// intercom sender's go-ahead. The group conferences' methods have their own file.

#include <cstring>
#include <span>
#include <string>

#include "engine/core/process/process_settings.h"
#include "engine/core/util/bounded_text.h"
#include "engine/session/broker_session.h"
#include "engine/session/group_messages.h"
#include "engine/session/presence_constants.h"
#include "engine/session/session_results.h"

namespace morvelta {
namespace {

// Methods of this service are compared exactly: "INVITE" is no invitation.
bool SameMethod(const char* method, const char* expected) {
  return method != nullptr && std::strcmp(method, expected) == 0;
}

// A text of the body, cut to what a record keeps; "" when absent.
std::string TextOf(const MessageContainer& body, const char* key) {
  return CutText(body.GetString(key), kMaxRecordTextBytes);
}

bool Names(const ConferenceRecord& slot, const std::string& conference) {
  return !conference.empty() && slot.conference_name == conference;
}

uint32_t CreatedFailureCode(int32_t result) {
  switch (result) {
    case kCreatedResultDenied:
    case kCreatedResultForbidden:
      return KXE_BREAK_ACCESS_DENIED;
    case kCreatedResultNoCredits:
      return KXE_BREAK_NO_CREDITS;
    case kCreatedResultServerBusy:
      return KXE_BREAK_SERVER_BUSY_CREATE;
    case kCreatedResultNameExists:
      return KXE_BREAK_NAME_EXISTS;
    default:
      return KXE_BREAK_NO_RESOURCES;
  }
}

uint32_t RejectCode(const MessageContainer& body) {
  int32_t cause = 0;
  if (!body.GetInt(kKeyCause, cause)) return KXE_BAD_RESULT;
  uint32_t code = 0;
  if (SharedRefusalCode(cause, &code)) return code;
  return cause == 10 ? KXE_BREAK_NO_RESOURCES : KXE_BAD_RESULT;
}

}  // namespace

uint32_t BrokerSession::HandleConference(const IncomingEnvelope& envelope) {
  MessageContainer body;
  if (!body.Deserialize(envelope.body)) return KXE_BAD_REPLY;
  const char* method = body.GetString(kKeyMethod);
  if (SameMethod(method, kMethodConferenceCreated)) return OnConferenceCreated(body);
  if (SameMethod(method, kMethodInvite)) return OnInvite(body);
  if (SameMethod(method, kMethodAccept)) return OnAccept(body);
  if (SameMethod(method, kMethodReject)) return OnReject(body);
  if (SameMethod(method, kMethodConferenceDeleted)) return OnConferenceDeleted(body);
  if (SameMethod(method, kMethodSenderConnected)) return OnSenderConnected(body);
  if (SameMethod(method, kMethodJoin)) return OnJoinAnswer(body);
  if (SameMethod(method, kMethodReqInvite)) return OnReqInvite(body);
  if (SameMethod(method, kMethodInviteToMulti)) return OnInviteToMulti(body);
  if (SameMethod(method, kMethodReceiverConnected)) return OnReceiverConnected(body);
  return KXE_UNKNOWN_METHOD;
}

uint32_t BrokerSession::OnConferenceCreated(const MessageContainer& body) {
  int32_t result = 0;
  if (!body.GetInt(kKeyResult, result)) return KXE_BAD_REPLY;
  ConferenceRecord& own_call = slots_[kOwnCallSlot];
  // Only a create this session sent is answered; anything else would make an idle slot a
  // call to nobody.
  if ((own_call.state & kSlotStateSent) == 0) return kResultConferenceNoNews;
  timers_.Cancel(kTimerCreateConference);
  const std::string name = TextOf(body, kKeyName);
  if (result != kCreatedResultOk || name.empty()) {
    ClearConferenceSlot(kOwnCallSlot);
    return result != kCreatedResultOk ? CreatedFailureCode(result) : KXE_BAD_REPLY;
  }
  {
    std::lock_guard lock(lock_);
    own_call.conference_name = name;
    // The user created it: its broker speaks for it.
    own_call.trusted_broker = std::string(own_call.ConferenceBroker());
  }
  UpdateBrokerNames(false);
  if (own_call.state & kSlotStateHangingUp) {
    // The user hung up before the conference existed.
    DeleteConference(name);
  } else {
    if (own_call.kind == kSlotKindOneToOne) Invite();
    own_call.state = kSlotStateAccepted;
  }
  return 0;
}

uint32_t BrokerSession::OnInvite(const MessageContainer& body) {
  const std::string conference = TextOf(body, kKeyConference);
  const std::string inviter = TextOf(body, kKeyName);
  if (conference.empty() || inviter.empty()) return kResultConferenceNoNews;
  ConferenceRecord& invited = slots_[kInvitedSlot];
  // One invitation at a time; a call running in slot 1 is not overwritten either.
  if ((status_word() & (KXS_INVITED | KXS_INVITEPENDING)) != 0 || invited.state != kSlotStateIdle) {
    Reject(conference, inviter);
    return kResultConferenceNoNews;
  }
  bool need_info = false;
  body.GetBool(kKeyNeedConnectInfo, need_info);
  int32_t mode = kModeRelay;
  body.GetInt(kKeyDirectConnect, mode);
  if (ProcessSettings::Instance().disable_direct() != 0) mode = kModeRelay;
  ResetSlot(kInvitedSlot);
  {
    std::lock_guard lock(lock_);
    invited.conference_name = conference;
    invited.user_name = inviter;
    invited.kind = kSlotKindOneToOne;
    invited.need_connect_info = need_info;
    invited.connection_mode = mode;
    uint32_t length = 0;
    const uint8_t* caps = body.GetBinary(kKeyClientCaps, length);
    if (caps == nullptr || !invited.caps.Parse(std::span(caps, length))) invited.caps.Reset();
    status_word_ |= KXS_INVITEPENDING;
  }
  UpdateBrokerNames(false);
  timers_.Arm(kTimerDirectProbe);
  return kResultConferenceNoNews;
}

uint32_t BrokerSession::OnAccept(const MessageContainer& body) {
  const std::string conference = TextOf(body, kKeyConference);
  if (conference.empty()) return kResultConferenceNoNews;
  ConferenceRecord& own_call = slots_[kOwnCallSlot];
  std::size_t accepted = kIdleSlot;
  if (Names(own_call, conference)) {
    uint32_t length = 0;
    const uint8_t* caps = body.GetBinary(kKeyClientCaps, length);
    if (caps == nullptr || !own_call.caps.Parse(std::span(caps, length))) own_call.caps.Reset();
    timers_.Cancel(kTimerInvite);
    if (own_call.state & kSlotStateHangingUp) {
      DeleteConference(conference);
      return kResultConferenceNoNews;
    }
    accepted = kOwnCallSlot;
  } else if (Names(slots_[kInvitedSlot], conference)) {
    // Only the answer to the user's own accept: an invitation not yet answered, or a call
    // already running, must not start (again).
    if (slots_[kInvitedSlot].state != kSlotStateAccepted) return kResultConferenceNoNews;
    timers_.Cancel(kTimerAccept);
    accepted = kInvitedSlot;
  } else {
    // A conference of neither slot: deleted, and the call in progress stays as it is.
    MessageContainer request;
    request.AddString(kKeyMethod, kMethodDeleteConference);
    request.AddString(kKeyName, conference.c_str());
    ConferenceRecord target;
    target.conference_name = conference;
    SendConferenceRequest(BrokerOf(target), kConferenceTag, request, kRequestTimeToLiveMs);
    return kResultConferenceNoNews;
  }
  int32_t direct = kModeRelay;
  body.GetInt(kKeyDirectConnect, direct);
  // The peer's view of the path is the mirror of this side's.
  if (direct == kModeConnectBoth) {
    direct = kModeAcceptBoth;
  } else if (direct == kModeAcceptBoth) {
    direct = kModeConnectBoth;
  }
  {
    std::lock_guard lock(lock_);
    current_slot_ = accepted;
    slots_[accepted].connection_mode = direct;
    status_word_ |= KXS_CONFERENCE;
  }
  return KXE_CALL_STATE;
}

uint32_t BrokerSession::OnReject(const MessageContainer& body) {
  const uint32_t code = RejectCode(body);
  const std::string conference = TextOf(body, kKeyConference);
  const std::string call_id = TextOf(body, kKeyCallId);
  if (Names(slots_[kOwnCallSlot], conference)) {
    ClearConferenceSlot(kOwnCallSlot);
    timers_.Cancel(kTimerInvite);
  } else if (Names(slots_[kInvitedSlot], conference)) {
    ClearConferenceSlot(kInvitedSlot);
    timers_.Cancel(kTimerAccept);
  } else if (Names(slots_[kJoinRequestSlot], conference)) {
    ClearConferenceSlot(kJoinRequestSlot);
    timers_.Cancel(kTimerInvite);
  } else if (!call_id.empty() && slots_[kOwnCallSlot].call_id == call_id) {
    ClearConferenceSlot(kOwnCallSlot);
  }
  return code;
}

uint32_t BrokerSession::OnConferenceDeleted(const MessageContainer& body) {
  int32_t result = 0;
  if (!body.GetInt(kKeyResult, result)) return KXE_BAD_REPLY;
  const std::string name = TextOf(body, kKeyName);
  if (name.empty()) return kResultConferenceNoNews;
  if (Names(slots_[current_slot_], name) && (status_word() & KXS_CONFERENCE)) {
    ClearFlags(KXS_CONFERENCE);
    PostStatus(KXE_CALL_STATE, 0);
  }
  for (const std::size_t index : {kOwnCallSlot, kInvitedSlot}) {
    ConferenceRecord& slot = slots_[index];
    if (!Names(slot, name)) continue;
    if (index == kInvitedSlot && (status_word() & (KXS_INVITED | KXS_INVITEPENDING))) {
      // The caller gave up before this side answered.
      SetInvited(false);
      ClearFlags(KXS_INVITEPENDING);
      NoteCall(slot.user_name, KXL_MISSED);
    }
    const bool was_running = slot.state == kSlotStateAccepted;
    ClearConferenceSlot(index);
    timers_.Cancel(index == kOwnCallSlot ? kTimerHangupOwn : kTimerHangupInvited);
    return was_running ? KXE_BREAK_HANGUP : KXE_CALL_STATE;
  }
  return kResultConferenceNoNews;
}

uint32_t BrokerSession::OnSenderConnected(const MessageContainer& body) {
  // Only the go-ahead of the intercom this user joined, before its media: without one there
  // is no call to start, and a conference flag with nothing behind it would refuse every
  // later call.
  const ConferenceRecord& own_call = slots_[kOwnCallSlot];
  if (own_call.kind != kSlotKindIntercom || own_call.state != kSlotStateAccepted) {
    return kResultConferenceNoNews;
  }
  int32_t result = 0;
  if (!body.GetInt(kKeyResult, result) || result != kSenderConnectedResultOk) {
    return kResultConferenceNoNews;
  }
  int32_t port = 0;
  const std::string host = TextOf(body, kKeyHost);
  if (!body.GetInt(kKeyPort, port) || port <= 0 || port > 0xFFFF || host.empty()) {
    return kResultConferenceNoNews;
  }
  std::lock_guard lock(lock_);
  own_.intercom_host = host;
  own_.intercom_port = static_cast<uint16_t>(port);
  own_.intercom_protocol = kIntercomProtocol;
  status_word_ |= KXS_CONFERENCE;
  current_slot_ = kOwnCallSlot;
  return KXE_CALL_STATE;
}

}  // namespace morvelta
