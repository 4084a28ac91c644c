// What the brokers send about group conferences: the answer to a join (also pushed to the
// creator of a group conference), a user's request to be invited into the own conference, an
// invitation into another's, and the participants' announcements.

#include <span>
#include <string>
#include <utility>

#include "engine/core/util/bounded_text.h"
#include "engine/session/broker_session.h"
#include "engine/session/group_messages.h"
#include "engine/session/presence_constants.h"
#include "engine/session/session_results.h"

namespace morvelta {
namespace {

std::string TextOf(const MessageContainer& body, const char* key) {
  return CutText(body.GetString(key), kMaxRecordTextBytes);
}

void TakeCaps(const MessageContainer& body, ClientCaps& caps) {
  uint32_t length = 0;
  const uint8_t* blob = body.GetBinary(kKeyClientCaps, length);
  if (blob == nullptr || !caps.Parse(std::span(blob, length))) caps.Reset();
}

}  // namespace

int BrokerSession::ParticipantCount() {
  std::lock_guard lock(lock_);
  return users_->CountUsers(KXL_PARTICIPANTS);
}

uint32_t BrokerSession::OnJoinAnswer(const MessageContainer& body) {
  timers_.Cancel(kTimerJoin);
  ConferenceRecord& own_call = slots_[kOwnCallSlot];
  const std::string conference = TextOf(body, kKeyConference);
  // A join this session sent, or the conference it created (the broker lets its creator in
  // with a pushed answer); nothing else may make slot 0 a conference.
  const bool joining =
      own_call.joining && (own_call.state & ~kSlotStateHangingUp) == kSlotStateSent;
  // Once only: a repeated answer must not start the media a second time.
  const bool creator = (own_call.kind == kSlotKindCreated || own_call.kind == kSlotKindHot) &&
                       !own_call.joining && own_call.state == kSlotStateAccepted &&
                       (status_word() & KXS_CONFERENCE) == 0 && !own_call.conference_name.empty() &&
                       own_call.conference_name == conference;
  if (!joining && !creator) return kResultConferenceNoNews;
  int32_t result = -1;
  body.GetInt(kKeyResult, result);
  const bool hanging_up = (own_call.state & kSlotStateHangingUp) != 0;
  if (result != kJoinResultJoined || conference.empty()) {
    {
      std::lock_guard lock(lock_);
      own_call.state = kSlotStateIdle;
      own_call.joining = false;
      own_call.trusted_broker.clear();
    }
    UpdateBrokerNames(false);
    return result == kJoinResultJoined ? KXE_BAD_REPLY : JoinRefusalCode(result);
  }
  const std::string user = TextOf(body, kKeyUserName);
  std::string display = TextOf(body, kKeyDisplayName);
  if (display.empty()) display = TextOf(body, kKeyName);
  {
    std::lock_guard lock(lock_);
    own_call.conference_name = conference;
    // The conference joined: its own broker speaks for it from now on.
    own_call.trusted_broker = std::string(own_call.ConferenceBroker());
    own_call.user_name = user;
    own_call.display_name = display;
    own_call.connection_mode = kModeRelay;
    TakeCaps(body, own_call.caps);
    own_call.state = kSlotStateAccepted;
    own_call.joining = false;
    status_word_ |= KXS_PEERINFO;
    // The intercom starts with the sender's go-ahead ("SenderConnected"), not here.
    if (own_call.kind != kSlotKindIntercom) {
      status_word_ |= KXS_CONFERENCE;
      current_slot_ = kOwnCallSlot;
    }
  }
  UpdateBrokerNames(false);
  const uint32_t code =
      !user.empty() && user == own_.user_name ? KXE_JOINED_AS_OWNER : KXE_CALL_STATE;
  // The user hung up while the join was on its way: the conference is left at once (before
  // the report, which would start its media).
  if (hanging_up) Hangup();
  return code;
}

uint32_t BrokerSession::OnReqInvite(const MessageContainer& body) {
  const std::string requester = TextOf(body, kKeyCallId);
  std::string conference;
  {
    std::lock_guard lock(lock_);
    conference = slots_[current_slot_].conference_name;
  }
  if (conference.empty() || (status_word() & KXS_CONFERENCE) == 0 ||
      ParticipantCount() >= kMaxParticipantsForRequest) {
    return 0;
  }
  if (requester.empty()) return kResultConferenceNoNews;
  if (status_word() & (KXS_INVITED | KXS_JOINREQUEST | KXS_INVITEPENDING)) {
    Reject(conference, requester);
    return kResultConferenceNoNews;
  }
  ResetSlot(kJoinRequestSlot);
  {
    std::lock_guard lock(lock_);
    ConferenceRecord& request = slots_[kJoinRequestSlot];
    request.conference_name = conference;
    request.user_name = requester;
    request.call_id = requester;
    request.display_name = TextOf(body, kKeyDisplayName);
    TakeCaps(body, request.caps);
  }
  SetJoinRequest(true);
  return KXE_CALL_STATE;
}

uint32_t BrokerSession::OnInviteToMulti(const MessageContainer& body) {
  const std::string conference = TextOf(body, kKeyConference);
  const std::string inviter = TextOf(body, kKeyUserName);
  int32_t type = kGroupInviteType;
  body.GetInt(kKeyType, type);
  ConferenceRecord& invited = slots_[kInvitedSlot];
  if (conference.empty() || inviter.empty()) return kResultConferenceNoNews;
  // One invitation at a time; a call running in slot 1 is not overwritten either.
  if ((status_word() & (KXS_INVITED | KXS_INVITEPENDING)) != 0 ||
      (type != kJoinTypeMulti && type != kJoinTypeIntercom) || invited.state != kSlotStateIdle) {
    Reject(conference, inviter);
    return kResultConferenceNoNews;
  }
  bool need_info = false;
  body.GetBool(kKeyNeedConnectInfo, need_info);
  const std::string call_id = TextOf(body, kKeyCallId);
  const std::string peer_endpoint = TextOf(body, kKeyEndPoint);
  ResetSlot(kInvitedSlot);
  {
    std::lock_guard lock(lock_);
    invited.conference_name = conference;
    invited.user_name = inviter;
    invited.join_name = TextOf(body, kKeyName);
    invited.join_password = CutText(body.GetString(kKeyPassword), kMaxPasswordBytes);
    invited.display_name = TextOf(body, kKeyDisplayName);
    invited.call_id = call_id;
    if (!peer_endpoint.empty()) invited.endpoint_name = peer_endpoint;
    invited.need_connect_info = need_info;
    invited.connection_mode = kModeRelay;
    invited.kind = type == kJoinTypeMulti ? kSlotKindHot : kSlotKindIntercom;
    TakeCaps(body, invited.caps);
  }
  UpdateBrokerNames(false);
  if (need_info) SendConnectInfo(peer_endpoint);
  const ConferenceRecord& own_call = slots_[kOwnCallSlot];
  if (own_call.kind == kSlotKindHot && own_call.state == kSlotStateSent && !own_call.joining &&
      !call_id.empty() && own_call.call_id == call_id) {
    // The owner answers this user's own request: no question.
    AnswerInvitation();
    return kResultConferenceNoNews;
  }
  SetInvited(true);
  return KXE_GROUP_INVITE;
}

uint32_t BrokerSession::OnReceiverConnected(const MessageContainer& body) {
  Announcement announcement = ReadReceiverConnected(body);
  ParticipantRecord& record = announcement.record;
  ConferenceRecord& own_call = slots_[kOwnCallSlot];
  {
    std::lock_guard lock(lock_);
    record.conference = own_call.conference_name;
    record.own_user = own_.user_name;
  }
  if (record.user_name.empty() || record.conference.empty()) return kResultParticipantUnnamed;
  if (record.type == kPeerTypeBroker) record.broker = BrokerOf(own_call);
  const int32_t id = own_call.peers.Add(announcement.result, std::move(record));
  PostStatus(announcement.code, id);
  return kResultParticipantHandled;
}

}  // namespace morvelta
