// Calls and conferences placed and answered by this user: creating, inviting, accepting,
// rejecting, hanging up and deleting, kick and ignore, the conference ping, the "Call" node
// command, and what the conference timers do when they run out.

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/config/config_key.h"
#include "engine/core/config/config_values.h"
#include "engine/core/endpoint/endpoint_list.h"
#include "engine/core/process/process_settings.h"
#include "engine/core/util/bounded_text.h"
#include "engine/session/broker_session.h"
#include "engine/session/group_messages.h"
#include "engine/session/presence_constants.h"
#include "engine/session/session_results.h"

namespace morvelta {

std::string BrokerSession::BrokerOf(const ConferenceRecord& slot) const {
  const std::string_view broker = slot.ConferenceBroker();
  return broker.empty() ? server_.home_broker : std::string(broker);
}

uint32_t BrokerSession::SendConferenceRequest(std::string_view broker, const char* tag,
                                              const MessageContainer& body,
                                              uint32_t time_to_live_ms) {
  std::vector<uint8_t> bytes;
  if (!body.Serialize(bytes)) return 0;
  OutgoingRequest request;
  request.service = kServiceConference;
  request.tag = tag;
  request.destination = broker;
  request.time_to_live_ms = time_to_live_ms;
  request.body = bytes;
  return transport_.SendRequest(request);
}

void BrokerSession::AddOwnCaps(MessageContainer& body, int32_t audio_send) {
  own_.caps.set_audio_send(audio_send);
  std::vector<uint8_t> caps;
  if (own_.caps.Serialize(caps) && !caps.empty()) {
    body.AddBinary(kKeyClientCaps, caps.data(), caps.size());
  }
}

namespace {

// A broker of some server: its ways are kept under its server code.
bool IsStoredBroker(const std::string& name) {
  if (name.size() <= config::kServerCodeChars || !ConfigKey::IsValidComponent(name)) return false;
  const std::string code = name.substr(0, config::kServerCodeChars);
  if (!ConfigKey::IsValidComponent(code)) return false;
  const std::string path = std::string(config::kKeyServers) + "\\" + code + "\\" + name;
  return ConfigKey(ConfigKey::kCurrentUser, path.c_str(), true, false).IsOpen();
}

}  // namespace

void BrokerSession::ForgetPeerWays(const std::string& peer) {
  if (peer.empty() || peer == own_.endpoint_name || IsKnownBroker(peer) || IsStoredBroker(peer)) {
    return;
  }
  for (const ConferenceRecord& slot : slots_) {
    if (slot.endpoint_name == peer) return;
  }
  EndpointList::DeleteServerEndpoints(peer.c_str(), ConfigKey::kCurrentUser);
}

void BrokerSession::ResetSlot(std::size_t index) {
  std::string peer;
  {
    std::lock_guard lock(lock_);
    ConferenceRecord& slot = slots_.at(index);
    peer = slot.endpoint_name;
    slot.ClearSlot();
  }
  ForgetPeerWays(peer);
}

void BrokerSession::ClearConferenceSlot(std::size_t index) {
  ResetSlot(index);
  {
    std::lock_guard lock(lock_);
    if (current_slot_ == index) {
      current_slot_ = kIdleSlot;
      status_word_ &= ~static_cast<uint32_t>(KXS_CONFERENCE);
      // Its participants must not count against the next conference's join requests.
      users_->ClearList(KXL_PARTICIPANTS);
    }
  }
  if (index == kOwnCallSlot) timers_.Cancel(kTimerInvite);
  UpdateBrokerNames(false);
}

void BrokerSession::NoteCall(std::string_view user, int32_t kind) {
  if (!user.empty() && AddCall(user, kind)) PostStatus(KXE_LIST_READY(kind), 0);
}

int BrokerSession::PlaceCall(int32_t kind, std::string_view name, std::string_view password) {
  const CreateForm* form = nullptr;
  switch (kind) {
    case kCallPrivate:
      form = &kCreateOneToOne;
      break;
    case kCallHalfPrivateStart:
      form = &kCreateHalfPrivate;
      break;
    case kCallBroadcast:
      form = &kCreateBroadcast;
      break;
    case kCallFreeStart:
      form = &kCreateFree;
      break;
    case kCallVipStart:
      form = &kCreateVip;
      break;
    case kCallHotCreate:
      form = &kCreateHot;
      break;
    case kCallPublicJoin:
      return Join(name, password, kJoinTypePublic, "");
    case kCallMultiJoin:
      return Join(name, password, kJoinTypeMulti, "");
    case kCallFreeJoin:
      return Join(name, password, kJoinTypeFree, "");
    case kCallVipJoin:
      return Join(name, password, kJoinTypeVip, "");
    case kCallHalfPrivateJoin:
      return Join(name, password, kJoinTypeHalfPrivate, "");
    case kCallHotQuery:
      return ReqInvite(name);
    default:
      // The intercom and unknown kinds are not placed.
      return kNodeBadArgument;
  }
  if (form->slot_kind == kSlotKindOneToOne) {
    if (name.empty() || (status_word() & KXS_INVITEPENDING) != 0) return KXE_BUSY;
  }
  // Only the hot conference is created with a name and password of its own.
  const bool named = kind == kCallHotCreate;
  return CreateConference(*form, named ? name : std::string_view(),
                          named ? password : std::string_view(), name);
}

int BrokerSession::CreateConference(const CreateForm& form, std::string_view name,
                                    std::string_view password, std::string_view call_id) {
  ConferenceRecord& own_call = slots_[kOwnCallSlot];
  const bool media_busy =
      (status_word() & KXS_CONFERENCE) != 0 || (slots_[current_slot_].state & kSlotStateMedia) != 0;
  if (own_call.state != kSlotStateIdle || (slots_[kInvitedSlot].state & kSlotStateHangingUp) ||
      media_busy) {
    return KXE_BUSY;
  }
  // Checked before anything is stored: a refused call must not change the call in slot 0.
  ResetSlot(kOwnCallSlot);
  {
    std::lock_guard lock(lock_);
    if (form.slot_kind == kSlotKindOneToOne) {
      own_call.call_id = CutText(std::string(call_id).c_str(), kMaxRecordTextBytes);
    }
    own_call.kind = form.slot_kind;
    own_call.state = kSlotStateSent;
    own_call.join_name = CutText(std::string(name).c_str(), kMaxRecordTextBytes);
    own_call.join_password = CutText(std::string(password).c_str(), kMaxPasswordBytes);
  }
  MessageContainer body;
  body.AddString(kKeyMethod, kMethodCreateConference);
  body.AddInt(kKeyMaxParticipants, form.max_participants);
  body.AddInt(kKeyDuration, form.duration_s);
  body.AddInt(kKeyType, form.type);
  if (!own_call.join_name.empty()) body.AddString(kKeyName, own_call.join_name.c_str());
  if (!own_call.join_password.empty()) {
    body.AddString(kKeyPassword, own_call.join_password.c_str());
  }
  AddOwnCaps(body, form.type == kCreateOneToOne.type ? ClientCaps::kAudioSendOneToOne
                                                     : ClientCaps::kAudioSendJoin);
  if (SendConferenceRequest(server_.home_broker, "", body, kRequestTimeToLiveMs) == 0) {
    ClearConferenceSlot(kOwnCallSlot);
    return KXE_BUSY;
  }
  timers_.Arm(kTimerCreateConference);
  return 0;
}

void BrokerSession::Invite() {
  ConferenceRecord& own_call = slots_[kOwnCallSlot];
  own_call.connection_mode =
      ProcessSettings::Instance().disable_direct() != 0 ? kModeRelay : kModeUndecided;
  MessageContainer body;
  body.AddString(kKeyMethod, kMethodInvite);
  body.AddString(kKeyConference, own_call.conference_name.c_str());
  body.AddString(kKeyCallId, own_call.call_id.c_str());
  body.AddInt(kKeyDirectConnect, own_call.connection_mode);
  AddOwnCaps(body, ClientCaps::kAudioSendOneToOne);
  SendConferenceRequest(BrokerOf(own_call), kConferenceTag, body, kRequestTimeToLiveMs);
  timers_.Arm(kTimerInvite);
  NoteCall(own_call.call_id, KXL_PLACED);
}

void BrokerSession::SetInvited(bool on) {
  if (on) {
    {
      std::lock_guard lock(lock_);
      status_word_ = (status_word_ & ~static_cast<uint32_t>(KXS_INVITEPENDING)) | KXS_INVITED;
    }
    timers_.Arm(kTimerUserAnswer);
    return;
  }
  ClearFlags(KXS_INVITED);
  PostStatus(KXE_CALL_STATE, 0);
}

void BrokerSession::EndInvitation() {
  // Answered, the invitation is no longer probed either: the probe's end must not show it
  // again.
  if (status_word() & KXS_INVITEPENDING) {
    ClearFlags(KXS_INVITEPENDING);
    timers_.Cancel(kTimerDirectProbe);
  }
  SetInvited(false);
}

int BrokerSession::Accept() {
  // Nothing waits for the user's answer (none came, or it was given, or the call runs):
  // nothing is sent or reported, and the slots stay as they are. A report would also raise
  // the link of a session that is not connected.
  if ((status_word() & (KXS_INVITED | KXS_INVITEPENDING)) == 0) return KXE_BUSY;
  return AnswerInvitation();
}

int BrokerSession::AnswerInvitation() {
  ConferenceRecord& invited = slots_[kInvitedSlot];
  if (invited.conference_name.empty() || invited.user_name.empty()) return KXE_BUSY;
  EndInvitation();
  // A group invitation is answered by joining its conference, through its broker.
  if (invited.kind == kSlotKindHot) {
    return Join(invited.join_name, invited.join_password, kJoinTypeMulti, invited.conference_name);
  }
  // The user took this call: its broker speaks for it from now on.
  invited.trusted_broker = std::string(invited.ConferenceBroker());
  UpdateBrokerNames(false);
  MessageContainer body;
  body.AddString(kKeyMethod, kMethodAccept);
  body.AddString(kKeyConference, invited.conference_name.c_str());
  body.AddString(kKeyName, invited.user_name.c_str());
  body.AddString(kKeyUserName, own_.user_name.c_str());
  body.AddInt(kKeyDirectConnect, invited.connection_mode);
  AddOwnCaps(body, ClientCaps::kAudioSendOneToOne);
  SendConferenceRequest(BrokerOf(invited), kConferenceTag, body, kRequestTimeToLiveMs);
  invited.state = kSlotStateAccepted;
  timers_.Arm(kTimerAccept);
  return 0;
}

int BrokerSession::Reject(std::string_view conference, std::string_view user) {
  std::string conference_name(conference);
  std::string user_name(user);
  if (conference_name.empty() || user_name.empty()) {
    const uint32_t word = status_word();
    const bool join_request = (word & KXS_JOINREQUEST) != 0;
    // Neither waits for the user's answer: a running or ended call is no one's to reject.
    if (!join_request && (word & (KXS_INVITED | KXS_INVITEPENDING)) == 0) return KXE_BUSY;
    const ConferenceRecord& slot = slots_[join_request ? kJoinRequestSlot : kInvitedSlot];
    conference_name = slot.conference_name;
    user_name = slot.user_name;
    if (conference_name.empty()) return KXE_BUSY;
    if (join_request) {
      SetJoinRequest(false);
    } else {
      EndInvitation();
    }
  }
  NoteCall(user_name, KXL_MISSED);
  MessageContainer body;
  body.AddString(kKeyMethod, kMethodReject);
  body.AddString(kKeyConference, conference_name.c_str());
  body.AddString(kKeyName, user_name.c_str());
  body.AddString(kKeyUserName, own_.user_name.c_str());
  ConferenceRecord target;
  target.conference_name = conference_name;
  SendConferenceRequest(BrokerOf(target), kConferenceTag, body, kRequestTimeToLiveMs);
  return 0;
}

void BrokerSession::ResetMediaChannels(std::size_t index) {
  ConferenceRecord& slot = slots_.at(index);
  if (slot.send_channel) channels_->Reset(*slot.send_channel);
  if (slot.receive_channel) channels_->Reset(*slot.receive_channel);
}

void BrokerSession::HangupSlot(std::size_t index) {
  ConferenceRecord& slot = slots_.at(index);
  if (index == kOwnCallSlot) {
    // The callee's answer is no longer waited for.
    timers_.Cancel(kTimerInvite);
    timers_.Arm(kTimerHangupOwn);
  } else {
    timers_.Arm(kTimerHangupInvited);
  }
  slot.state |= kSlotStateHangingUp;
  MessageContainer body;
  body.AddString(kKeyMethod, kMethodHangup);
  body.AddString(kKeyConference, slot.conference_name.c_str());
  body.AddString(kKeyName, own_.user_name.c_str());
  SendConferenceRequest(BrokerOf(slot), kConferenceTag, body, kRequestTimeToLiveMs);
}

int BrokerSession::Hangup() {
  // A hang-up the program asked for has now run.
  media_abort_.Reset();
  ResetMediaChannels(current_slot_);
  ConferenceRecord& own_call = slots_[kOwnCallSlot];
  ConferenceRecord& invited = slots_[kInvitedSlot];
  // The running call first: slot 0 may still name another conference (one still ringing, or
  // one whose hang-up went unanswered) while the current call is the incoming one.
  if ((current_slot_ == kOwnCallSlot || current_slot_ == kInvitedSlot) &&
      !slots_[current_slot_].conference_name.empty()) {
    HangupSlot(current_slot_);
  } else if (!own_call.conference_name.empty()) {
    HangupSlot(kOwnCallSlot);
  } else if (!invited.conference_name.empty() &&
             (invited.state == kSlotStateAccepted || invited.state == kSlotStateMedia)) {
    HangupSlot(kInvitedSlot);
  } else if ((own_call.state & kSlotStateSent) != 0) {
    // The create (or join) is still under way: its answer deletes (or leaves) the
    // conference. A request to be invited has nothing to answer.
    if (own_call.kind == kSlotKindHot && !own_call.joining) {
      ClearConferenceSlot(kOwnCallSlot);
    } else {
      timers_.Arm(kTimerHangupOwn);
      own_call.state |= kSlotStateHangingUp;
    }
  }
  return 0;
}

int BrokerSession::DeleteConference(std::string_view name) {
  if (status_word() & KXS_CONFERENCE) {
    // The own call given up while another call runs: hung up by its own name, not the
    // running one.
    const ConferenceRecord& own_call = slots_[kOwnCallSlot];
    if (current_slot_ != kOwnCallSlot && !own_call.conference_name.empty() &&
        own_call.conference_name == name) {
      HangupSlot(kOwnCallSlot);
      return 0;
    }
    return Hangup();
  }
  MessageContainer body;
  body.AddString(kKeyMethod, kMethodDeleteConference);
  body.AddString(kKeyName, std::string(name).c_str());
  ConferenceRecord target;
  target.conference_name = std::string(name);
  SendConferenceRequest(BrokerOf(target), kConferenceTag, body, kRequestTimeToLiveMs);
  return 0;
}

namespace {

int SendToCurrent(const char* method, std::string_view user, const ConferenceRecord& current,
                  const std::function<uint32_t(const MessageContainer&)>& send) {
  if (current.conference_name.empty() || user.empty()) return KXE_BUSY;
  MessageContainer body;
  body.AddString(kKeyMethod, method);
  body.AddString(kKeyConference, current.conference_name.c_str());
  body.AddString(kKeyName, std::string(user).c_str());
  return send(body) != 0 ? 0 : KXE_BUSY;
}

}  // namespace

int BrokerSession::Kick(std::string_view user) {
  const ConferenceRecord& current = slots_[current_slot_];
  return SendToCurrent(kMethodKick, user, current, [&](const MessageContainer& body) {
    return SendConferenceRequest(BrokerOf(current), kConferenceTag, body, kRequestTimeToLiveMs);
  });
}

int BrokerSession::Ignore(std::string_view user) {
  const ConferenceRecord& current = slots_[current_slot_];
  return SendToCurrent(kMethodIgnore, user, current, [&](const MessageContainer& body) {
    return SendConferenceRequest(BrokerOf(current), kConferenceTag, body, kRequestTimeToLiveMs);
  });
}

void BrokerSession::PingConference() {
  if ((status_word() & KXS_CONFERENCE) == 0) return;
  const ConferenceRecord& current = slots_[current_slot_];
  if (current.conference_name.empty()) return;
  MessageContainer body;
  body.AddString(kKeyMethod, kMethodPing);
  body.AddString(kKeyConference, current.conference_name.c_str());
  body.AddString(kKeyUserName, own_.user_name.c_str());
  SendConferenceRequest(BrokerOf(current), "", body, kConferencePingTimeToLiveMs);
  timers_.Arm(kTimerPing);
}

void BrokerSession::SetConferenceTimerActions() {
  timers_.SetAction(kTimerCreateConference, [this] {
    if (slots_[kOwnCallSlot].state == kSlotStateSent) PostStatus(KXE_BREAK_NO_RESOURCES, 0);
    slots_[kOwnCallSlot].state = kSlotStateIdle;
    PostStatus(KXE_NOANSWER, 0);
  });
  timers_.SetAction(kTimerInvite, [this] {
    // The callee never answered, unless the callee is among the conference's participants.
    // The call is hung up as well, so that the next call is not refused until the broker
    // deletes this one.
    ConferenceRecord& own_call = slots_[kOwnCallSlot];
    // Only a call still ringing: one that ended (the link lost with it) reports nothing.
    if (own_call.conference_name.empty() || own_call.state != kSlotStateAccepted) return;
    const bool present =
        (!own_call.user_name.empty() && own_call.peers.IsActive(own_call.user_name)) ||
        (!own_call.call_id.empty() && own_call.peers.IsActive(own_call.call_id));
    if (present) return;
    HangupSlot(kOwnCallSlot);
    PostStatus(KXE_BREAK_REJECTED, 0);
    PostStatus(KXE_NOANSWER, 0);
  });
  timers_.SetAction(kTimerJoin, [this] {
    // An unanswered join frees slot 0, or every later call would be refused until a hang-up.
    ConferenceRecord& own_call = slots_[kOwnCallSlot];
    if (own_call.joining && own_call.state == kSlotStateSent) ClearConferenceSlot(kOwnCallSlot);
    PostStatus(KXE_NOANSWER, 0);
  });
  timers_.SetAction(kTimerAccept, [this] {
    // The call never started: its broker is trusted no more.
    slots_[kInvitedSlot].state = kSlotStateIdle;
    slots_[kInvitedSlot].trusted_broker.clear();
    UpdateBrokerNames(false);
  });
  for (const auto& [type, index] :
       {std::pair{kTimerHangupOwn, kOwnCallSlot}, std::pair{kTimerHangupInvited, kInvitedSlot}}) {
    timers_.SetAction(type, [this, index = index] {
      if (status_word() & KXS_CONFERENCE) {
        ClearFlags(KXS_CONFERENCE);
        ClearConferenceSlot(index);
        PostStatus(KXE_CALL_STATE, 0);
      } else {
        slots_[index].state = kSlotStateIdle;
        slots_[index].trusted_broker.clear();
        UpdateBrokerNames(false);
      }
    });
  }
  timers_.SetAction(kTimerUserAnswer, [this] {
    const uint32_t word = status_word();
    if (word & KXS_INVITED) SetInvited(false);
    if (word & KXS_JOINREQUEST) SetJoinRequest(false);
  });
  timers_.SetAction(kTimerConferencePing, [this] { PingConference(); });
}

}  // namespace morvelta
