// Group conferences placed by this user: joining, asking an owner for an invitation, inviting a
// user into the own conference, the join request's wait, and what the receivers ask of the
// participants: their streams, their media filters and this user's filter for them.

#include <array>
#include <chrono>
#include <string>
#include <vector>

#include "engine/core/util/bounded_text.h"
#include "engine/net/stream/stream_constants.h"
#include "engine/session/broker_session.h"
#include "engine/session/group_messages.h"
#include "engine/session/presence_constants.h"
#include "engine/session/session_results.h"
#include "platform/sys/wait_any.h"

namespace morvelta {
namespace {

// The tracks a participant's stream names in its hello.
constexpr std::array<uint8_t, 4> kParticipantTracks = {255, 1, 2, 5};
// Bounds the wait twice for a stream through a broker: the channel gets it as its own timeout, and
// OpenParticipantStream waits no longer than this for the channel's signal.
constexpr uint32_t kParticipantStreamTimeoutMs = 20000;

// The broker part of a conference name ("" without one).
std::string_view BrokerPart(std::string_view conference) {
  // Splits at the first '@': "room@b1" gives "b1", while "room@" gives an empty part just as a
  // name without '@' does. The result is a view into the caller's text, so it must not outlive it.
  const std::size_t at = conference.find('@');
  return at == std::string_view::npos ? std::string_view() : conference.substr(at + 1);
}

}  // namespace

// Returns the transport's number for the request, or 0 when the body can't be serialized; callers
// take 0 as "not sent" and undo or report on that alone.
uint32_t BrokerSession::SendGroupRequest(std::string_view broker, const MessageContainer& body) {
  std::vector<uint8_t> bytes;
  if (!body.Serialize(bytes)) return 0;
  OutgoingRequest request;
  request.service = kServiceConference;
  request.source_service = kServiceMultiConference;
  request.tag = kConferenceTag;
  request.destination = broker;
  request.time_to_live_ms = kRequestTimeToLiveMs;
  request.body = bytes;
  return transport_.SendRequest(request);
}

// The audio mode is written into the session's own capabilities and stays there after the call. If
// they can't be serialized the blob is empty, and the request still goes out with it.
std::vector<uint8_t> BrokerSession::OwnCapsBlob(int32_t audio_send) {
  own_.caps.set_audio_send(audio_send);
  std::vector<uint8_t> caps;
  if (!own_.caps.Serialize(caps)) caps.clear();
  return caps;
}

int BrokerSession::Join(std::string_view conference, std::string_view password, int32_t type,
                        std::string_view via) {
  ConferenceRecord& own_call = slots_[kOwnCallSlot];
  // Only a request to be invited may wait in slot 0: the invitation that answers it is joined.
  // A create or a join still under way keeps the slot.
  const bool hot_query = own_call.state == kSlotStateSent && own_call.kind == kSlotKindHot &&
                         !own_call.joining && !own_call.call_id.empty();
  // The slot that holds the media need not be slot 0, so the current slot is tested as well as the
  // conference flag.
  const bool media_busy =
      (status_word() & KXS_CONFERENCE) != 0 || (slots_[current_slot_].state & kSlotStateMedia) != 0;
  // An empty name or a type outside the range gets the same answer as a busy session, before any
  // slot is touched.
  if ((own_call.state != kSlotStateIdle && !hot_query) || media_busy || conference.empty() ||
      type < kJoinTypeFree || type > kJoinTypeVip) {
    return KXE_BUSY;
  }
  // Name, password and broker are copied before slot 0 is reset, so arguments that point into that
  // slot's text are still read intact. With via "room@b1" the request goes to b1; without a broker
  // part it goes to the home broker.
  const std::string name = CutText(std::string(conference).c_str(), kMaxRecordTextBytes);
  const std::string secret = CutText(std::string(password).c_str(), kMaxPasswordBytes);
  const std::string_view via_broker = BrokerPart(via);
  const std::string broker = via_broker.empty() ? server_.home_broker : std::string(via_broker);
  ResetSlot(kOwnCallSlot);
  {
    std::lock_guard lock(lock_);
    // For these two types the name and password are kept in the slot, where InviteToGroup later
    // reads them for its invitations. For the others the name is kept as the call id and the
    // password is only sent.
    if (type == kJoinTypeMulti || type == kJoinTypeIntercom) {
      own_call.kind = type == kJoinTypeMulti ? kSlotKindHot : kSlotKindIntercom;
      own_call.join_name = name;
      own_call.join_password = secret;
    } else {
      own_call.kind = kSlotKindJoined;
      own_call.call_id = name;
    }
    own_call.state = kSlotStateSent;
    // Marks the slot as a join under way, which makes a second Join fail its hot_query test until
    // this one is over.
    own_call.joining = true;
    // The broker of a conference the user joins (an accepted invitation's) answers for it.
    own_call.trusted_broker = broker;
  }
  // Must follow the setting of trusted_broker and precede the request: the name list is built from
  // the slots, and the transport should know this broker before it is addressed.
  UpdateBrokerNames(false);
  const MessageContainer body =
      BuildJoin(type, secret, name, own_.user_name, OwnCapsBlob(ClientCaps::kAudioSendJoin));
  // A request that did not go out gives the slot back, and the join timer is armed only for one
  // that did.
  if (SendGroupRequest(broker, body) == 0) {
    ClearConferenceSlot(kOwnCallSlot);
    return KXE_BUSY;
  }
  timers_.Arm(kTimerJoin);
  return 0;
}

// Leaves slot 0 hot, sent and with the owner as call id, but without the joining mark. That is the
// one occupied state Join accepts, so the invitation that comes back can be joined.
int BrokerSession::ReqInvite(std::string_view owner_call_id) {
  ConferenceRecord& own_call = slots_[kOwnCallSlot];
  const bool media_busy =
      (status_word() & KXS_CONFERENCE) != 0 || (slots_[current_slot_].state & kSlotStateMedia) != 0;
  if (owner_call_id.empty() || own_call.state != kSlotStateIdle || media_busy) return KXE_BUSY;
  const std::string owner = CutText(std::string(owner_call_id).c_str(), kMaxRecordTextBytes);
  ResetSlot(kOwnCallSlot);
  {
    std::lock_guard lock(lock_);
    own_call.kind = kSlotKindHot;
    own_call.state = kSlotStateSent;
    own_call.call_id = owner;
  }
  if (SendGroupRequest(server_.home_broker,
                       BuildReqInvite(owner, OwnCapsBlob(ClientCaps::kAudioSendJoin))) == 0) {
    ClearConferenceSlot(kOwnCallSlot);
    return KXE_BUSY;
  }
  return 0;
}

int BrokerSession::InviteToGroup(std::string_view call_id) {
  const ConferenceRecord& own_call = slots_[kOwnCallSlot];
  if (call_id.empty() || own_call.conference_name.empty()) return KXE_BUSY;
  const std::string user = CutText(std::string(call_id).c_str(), kMaxRecordTextBytes);
  ConferenceRecord& request = slots_[kJoinRequestSlot];
  // Inviting the user whose join request is pending answers that request. The name is compared
  // before the reset below, which clears it.
  if ((status_word() & KXS_JOINREQUEST) != 0 && request.user_name == user) SetJoinRequest(false);
  ResetSlot(kJoinRequestSlot);
  {
    std::lock_guard lock(lock_);
    request.conference_name = own_call.conference_name;
    request.user_name = user;
    request.call_id = user;
  }
  const MessageContainer body =
      BuildGroupInvite(own_call.conference_name, user, own_call.join_name, own_call.join_password);
  return SendGroupRequest(BrokerOf(own_call), body) != 0 ? 0 : static_cast<int>(KXE_BUSY);
}

// Raising the flag starts the wait for the user's answer and posts nothing itself; clearing it
// posts the call state.
void BrokerSession::SetJoinRequest(bool on) {
  if (on) {
    RaiseFlags(KXS_JOINREQUEST);
    timers_.Arm(kTimerUserAnswer);
    return;
  }
  ClearFlags(KXS_JOINREQUEST);
  PostStatus(KXE_CALL_STATE, 0);
}

int BrokerSession::SendConnectReceiver(std::string_view participant, int32_t filter) {
  const ConferenceRecord& current = slots_[current_slot_];
  if (participant.empty() || current.conference_name.empty()) return KXE_BUSY;
  const std::string name = CutText(std::string(participant).c_str(), kMaxRecordTextBytes);
  // No timer: the broker answers the others, not this user, so nothing would cancel it.
  return SendGroupRequest(BrokerOf(current), BuildConnectReceiver(name, own_.user_name, filter)) !=
                 0
             ? 0
             : static_cast<int>(KXE_BUSY);
}

int BrokerSession::ConnectReceiver(const char* participant, uint32_t filter) {
  if (participant == nullptr || participant[0] == '\0') return KXE_BUSY;
  const std::string name = CutText(participant, kMaxRecordTextBytes);
  // The copied name is captured by reference, which holds because the result is needed before this
  // call can return.
  return OnSessionThread([&] { return SendConnectReceiver(name, static_cast<int32_t>(filter)); },
                         KXE_BUSY);
}

const PeerConnectionTable& BrokerSession::CurrentPeers() const {
  std::lock_guard lock(lock_);
  return slots_[current_slot_].peers;
}

// The lock covers only the choice of the slot. Work on the table, such as opening a stream for up
// to 20 seconds, runs after it is released.
PeerConnectionTable& BrokerSession::CurrentPeers() {
  std::lock_guard lock(lock_);
  return slots_[current_slot_].peers;
}

int BrokerSession::GetReceiverState(int32_t event_id, std::string* name,
                                    std::unique_ptr<ReceiveChannel>* channel, uint32_t* filter) {
  // The table is handed the opener as a callback, so the caller can be held for as long as
  // OpenParticipantStream waits.
  return CurrentPeers().Take(
      event_id, name, channel, filter,
      [this](const ParticipantRecord& record) { return OpenParticipantStream(record); });
}

uint32_t BrokerSession::PeekReceiverState(int32_t event_id, std::string* name) const {
  return CurrentPeers().Peek(event_id, name);
}

bool BrokerSession::GetParticipantStatus(const char* user, uint32_t* filter) const {
  if (user == nullptr) return false;
  return CurrentPeers().ActiveFilter(user, filter);
}

std::unique_ptr<ReceiveChannel> BrokerSession::OpenParticipantStream(
    const ParticipantRecord& record) {
  std::unique_ptr<ReceiveChannel> channel = channels_->MakeReceiveChannel();
  if (!channel) return nullptr;
  if (record.type != kPeerTypeBroker) {
    // The range is checked before the cast, which would otherwise turn 70000 into port 4464.
    if (record.port > 0 && record.port <= 0xFFFF && !record.host.empty() &&
        channels_->StartDirectUdp(*channel, static_cast<uint16_t>(record.port), record.host)) {
      return channel;
    }
    channels_->Reset(*channel);
    return nullptr;
  }
  kx::Event done(kx::Event::Mode::kAutoReset, false);
  ChannelStart start;
  start.conference = record.conference;
  // The own side is named by the stream name in the participant's record, not by this session's
  // user name.
  start.own_user = record.stream_name;
  start.other_user = record.user_name;
  start.target = record.broker;
  start.tracks = kParticipantTracks;
  start.timeout_ms = kParticipantStreamTimeoutMs;
  start.done = &done;
  bool connected = channels_->StartConnect(*channel, start);
  if (connected) {
    // The session's stop ends the wait as well.
    const kx::WaitHandle handles[] = {kx::WaitHandle::Of(stop_event()), kx::WaitHandle::Of(done)};
    // Index 1 is `done` and index 0 the session's stop, so a stop or a timeout counts as failure.
    // The signal alone is not enough either: the channel must also be in the connecting state.
    connected = kx::WaitAny(handles, nullptr, kParticipantStreamTimeoutMs) == 1 &&
                channels_->State(*channel) == kStreamStateConnecting;
  }
  if (!connected) {
    // Reset before `done` goes: the channel must not signal it afterwards.
    channels_->Reset(*channel);
    return nullptr;
  }
  return channel;
}

}  // namespace morvelta
