// The direct path of a one-to-one call: the broker names the peer's endpoint, the callee sends
// the caller its user and listen addresses, the caller pings them and proves the path with a
// "CLIENT" request; what came of it becomes the slot's connection mode. The callee's user sees
// the invitation once this ends, or when the probe's timer runs out.

#include <strings.h>

#include <string>
#include <vector>

#include "engine/core/config/config_key.h"
#include "engine/core/endpoint/endpoint.h"
#include "engine/core/endpoint/endpoint_list.h"
#include "engine/core/endpoint/store_transaction.h"
#include "engine/core/process/process_settings.h"
#include "engine/core/util/bounded_text.h"
#include "engine/session/broker_session.h"
#include "engine/session/direct_connect_messages.h"
#include "engine/session/session_results.h"

namespace morvelta {
namespace {

bool SameMethod(const char* method, const char* expected) {
  return method != nullptr && ::strcasecmp(method, expected) == 0;
}

std::string TextOf(const MessageContainer& body, const char* key) {
  return CutText(body.GetString(key), kMaxRecordTextBytes);
}

bool DirectDisabled() { return ProcessSettings::Instance().disable_direct() != 0; }

// Connection modes of a slot.
constexpr int32_t kPathRelay = 0;
constexpr int32_t kPathPeerConnects = 1;
constexpr int32_t kPathThisConnects = 2;
constexpr int32_t kPathOwnEndpoint = 3;
constexpr int32_t kPathUndecided = 4;

// Slot 0 states in which its peer may still be named: the create or the invitation is out.
constexpr int32_t kCallSetUpSent = 1;
constexpr int32_t kCallSetUpInvited = 2;

}  // namespace

std::size_t BrokerSession::DirectSlot() const {
  return (status_word() & KXS_INVITEPENDING) != 0 ? kInvitedSlot : kOwnCallSlot;
}

const std::string& BrokerSession::NamedPeer(std::size_t index) const {
  static const std::string kNone;
  const ConferenceRecord& slot = slots_[index];
  // A slot keeps the peer endpoint of its last call after it was cleared: only the one the
  // broker named for this slot's conference speaks for it.
  if (slot.conference_name.empty() || index >= peer_named_for_.size() ||
      peer_named_for_[index] != slot.conference_name) {
    return kNone;
  }
  return slot.endpoint_name;
}

void BrokerSession::SendPeerMessage(const char* service, std::string_view peer_endpoint,
                                    uint32_t time_to_live_ms, const MessageContainer& body) {
  std::vector<uint8_t> bytes;
  if (!body.Serialize(bytes)) return;
  OutgoingRequest request;
  request.service = service;
  request.tag = "";
  request.destination = peer_endpoint;
  request.time_to_live_ms = time_to_live_ms;
  request.body = bytes;
  transport_.SendRequest(request);
}

void BrokerSession::SendConnectInfo(std::string_view peer_endpoint) {
  if (peer_endpoint.empty()) return;
  MessageContainer user;
  {
    std::lock_guard lock(lock_);
    user = BuildUserRegistrationInfo(own_.user_name, own_.display_name, own_.call_id);
  }
  SendPeerMessage(kServiceConference, peer_endpoint, kPeerInfoTimeToLiveMs, user);
  SendPeerMessage(kServiceConference, peer_endpoint, kPeerInfoTimeToLiveMs,
                  BuildPeerConfiguration(own_.endpoint_name, own_.endpoints));
}

void BrokerSession::TryAcceptDirect(std::string_view conference, std::string_view peer_endpoint) {
  if (conference.empty() || peer_endpoint.empty()) return;
  SendPeerMessage(kServiceClient, peer_endpoint, kTryAcceptDirectTimeToLiveMs,
                  BuildTryAcceptDirect(conference));
}

BrokerSession::DirectTake BrokerSession::HandleDirectConference(const IncomingEnvelope& envelope,
                                                                uint32_t& code) {
  if (envelope.kind != kEnvelopeKindRequest && envelope.kind != kEnvelopeKindReply) {
    return DirectTake::kOther;
  }
  MessageContainer body;
  if (!body.Deserialize(envelope.body)) return DirectTake::kOther;
  const char* method = body.GetString(kKeyMethod);
  if (SameMethod(method, kMethodUserAccessibleOn)) {
    if (!MaySpeak(Speakers::kBrokers, envelope.source_endpoint)) return DirectTake::kDropped;
    code = OnUserAccessibleOn(body);
    return DirectTake::kTaken;
  }
  const bool registration = SameMethod(method, kMethodUserRegistrationInfo);
  if (!registration && !SameMethod(method, kMethodPeerConfiguration)) return DirectTake::kOther;
  // Only the peer of the slot in question speaks for it: a stranger who knows the names can
  // neither plant addresses nor decide the call's path.
  const std::string& peer = NamedPeer(DirectSlot());
  if (peer.empty() || envelope.source_endpoint != peer) return DirectTake::kDropped;
  code = registration ? OnPeerRegistrationInfo(body) : OnPeerConfigurationUpdated(body);
  return DirectTake::kTaken;
}

uint32_t BrokerSession::OnUserAccessibleOn(const MessageContainer& body) {
  const std::string name = TextOf(body, kKeyPeerName);
  const std::string endpoint = TextOf(body, kKeyPeerEndpoint);
  if (name.empty() || !EndpointList::IsValidName(endpoint)) return kResultConferenceNoNews;
  if ((status_word() & KXS_INVITEPENDING) != 0) {
    ConferenceRecord& invited = slots_[kInvitedSlot];
    if (name != invited.user_name) return kResultConferenceNoNews;
    invited.endpoint_name = endpoint;
    peer_named_for_[kInvitedSlot] = invited.conference_name;
    if (invited.need_connect_info) SendConnectInfo(invited.endpoint_name);
    return kResultConferenceNoNews;
  }
  // Only while the own one-to-one call is being set up: later it would change the peer of a
  // running call.
  ConferenceRecord& own_call = slots_[kOwnCallSlot];
  if (own_call.kind != 0 ||
      (own_call.state != kCallSetUpSent && own_call.state != kCallSetUpInvited)) {
    return kResultConferenceNoNews;
  }
  peer_named_for_[kOwnCallSlot] = own_call.conference_name;
  std::lock_guard lock(lock_);
  own_call.user_name = name;
  own_call.endpoint_name = endpoint;
  return kResultConferenceNoNews;
}

uint32_t BrokerSession::OnPeerRegistrationInfo(const MessageContainer& body) {
  const std::string user = TextOf(body, kKeyUserName);
  if (user.empty()) return kResultConferenceNoNews;
  const std::string display = TextOf(body, kKeyDisplayName);
  const std::string call_id = TextOf(body, kKeyCallId);
  ConferenceRecord& slot = slots_[DirectSlot()];
  std::lock_guard lock(lock_);
  users_->LearnUser(user, display, call_id);
  if (user != slot.user_name) return kResultConferenceNoNews;
  slot.display_name = display;
  slot.call_id = call_id;
  status_word_ |= KXS_PEERINFO;
  return KXE_CALL_STATE;
}

bool BrokerSession::StorePeerWays(const std::string& peer_endpoint,
                                  const std::vector<EndpointRecord>& ways) {
  // The home broker and the listed ones keep their own ways, whoever claims their name.
  if (IsKnownBroker(peer_endpoint)) return false;
  EndpointList list;
  if (!list.Open(peer_endpoint.c_str(), ConfigKey::kCurrentUser)) return false;
  endpoint::StoreTransaction transaction(ConfigKey::kCurrentUser);
  if (!transaction.ok() || !list.RemoveAllConnect()) return false;
  for (const EndpointRecord& way : ways) {
    if (list.AddConnect(Endpoint(way)) == 0) return false;
  }
  return transaction.Commit();
}

uint32_t BrokerSession::OnPeerConfigurationUpdated(const MessageContainer& body) {
  const bool callee = (status_word() & KXS_INVITEPENDING) != 0;
  ConferenceRecord& slot = slots_[DirectSlot()];
  const char* name = body.GetString(kKeyPeerName);
  if (name == nullptr || slot.endpoint_name.empty() || slot.endpoint_name != name) {
    return kResultConferenceNoNews;
  }
  if (DirectDisabled() || slot.connection_mode == kPathRelay) {
    slot.connection_mode = kPathRelay;
  } else if (slot.endpoint_name == own_.endpoint_name) {
    slot.connection_mode = kPathOwnEndpoint;
  } else {
    slot.endpoints = peer_pinger_(ReadPeerAddresses(body), slot.endpoint_name, kPeerPingBudgetMs);
    if (!slot.endpoints.empty() && StorePeerWays(slot.endpoint_name, slot.endpoints)) {
      if (callee) {
        slot.connection_mode = kPathThisConnects;
      } else {
        TryAcceptDirect(slot.conference_name, slot.endpoint_name);
      }
    } else if (callee && timers_.IsDue(kTimerDirectProbe)) {
      slot.connection_mode = kPathRelay;
    }
  }
  if (callee && slot.connection_mode != kPathUndecided) {
    SetInvited(true);
    return KXE_CALL_STATE;
  }
  return kResultConferenceNoNews;
}

uint32_t BrokerSession::HandleClient(const IncomingEnvelope& envelope) {
  MessageContainer body;
  if (!body.Deserialize(envelope.body)) return KXE_BAD_REPLY;
  if (envelope.kind == kEnvelopeKindReply) return kResultConferenceNoNews;
  ConferenceRecord& invited = slots_[kInvitedSlot];
  const char* conference = body.GetString(kKeyPeerName);
  const bool proof = SameMethod(body.GetString(kKeyMethod), kMethodTryAcceptDirect) &&
                     (status_word() & KXS_INVITEPENDING) != 0 && conference != nullptr &&
                     !invited.conference_name.empty() && invited.conference_name == conference &&
                     invited.connection_mode == kPathUndecided &&
                     envelope.source_endpoint == NamedPeer(kInvitedSlot);
  if (!proof) return kResultClientNoNews;
  // The caller reached this endpoint: it connects, this side accepts. Once the probe ran
  // out the invitation went to the user as relayed, and a late proof does not change it.
  invited.connection_mode = timers_.IsDue(kTimerDirectProbe) ? kPathRelay : kPathPeerConnects;
  SetInvited(true);
  return KXE_DIRECT_CALL;
}

void BrokerSession::OnDirectProbeTimeout() {
  if ((status_word() & KXS_INVITEPENDING) == 0) return;
  SetInvited(true);
  slots_[kInvitedSlot].connection_mode = kPathRelay;
  PostStatus(KXE_CALL_STATE, 0);
}

}  // namespace morvelta
