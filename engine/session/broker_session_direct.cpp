// The direct path of a one-to-one call: the broker names the peer's endpoint, the callee sends
// the caller its user and listen addresses, the caller pings them (on a thread of its own) and
// proves the path with a "CLIENT" request that carries its own addresses; what came of it
// becomes the slot's connection mode. The callee's user sees the invitation once this ends, or
// when the probe's timer runs out.
//
// A peer is only a name until a broker vouches for it: its addresses and its user are taken
// only from what came through a broker (never over a link an endpoint opened to us claiming
// the name), once per call set-up, and the transport takes the peer's own links only from the
// hosts it announced that way.

#include <strings.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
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
#include "engine/session/session_call.h"
#include "engine/session/session_results.h"

namespace morvelta {
namespace {

// "CLIENT" methods compare without regard to case, "CONFERENCE" ones exactly.
bool SameMethod(const char* method, const char* expected) {
  return method != nullptr && ::strcasecmp(method, expected) == 0;
}

bool SameConferenceMethod(const char* method, const char* expected) {
  return method != nullptr && ::strcmp(method, expected) == 0;
}

std::string TextOf(const MessageContainer& body, const char* key) {
  return CutText(body.GetString(key), kMaxRecordTextBytes);
}

bool DirectDisabled() { return ProcessSettings::Instance().disable_direct() != 0; }

std::vector<std::string> HostsOf(const std::vector<EndpointRecord>& addresses) {
  std::vector<std::string> hosts;
  for (const EndpointRecord& address : addresses) {
    if (!address.host.empty() &&
        std::find(hosts.begin(), hosts.end(), address.host) == hosts.end()) {
      hosts.push_back(address.host);
    }
  }
  return hosts;
}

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
  // Only the endpoint the broker named for this slot's conference speaks for it.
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
                  BuildTryAcceptDirect(conference, own_.endpoints));
}

BrokerSession::DirectTake BrokerSession::HandleDirectConference(const IncomingEnvelope& envelope,
                                                                uint32_t& code) {
  if (envelope.kind != kEnvelopeKindRequest && envelope.kind != kEnvelopeKindReply) {
    return DirectTake::kOther;
  }
  MessageContainer body;
  if (!body.Deserialize(envelope.body)) return DirectTake::kOther;
  const char* method = body.GetString(kKeyMethod);
  if (SameConferenceMethod(method, kMethodUserAccessibleOn)) {
    if (!MaySpeak(Speakers::kBrokers, envelope.source_endpoint)) return DirectTake::kDropped;
    code = OnUserAccessibleOn(body);
    return DirectTake::kTaken;
  }
  const bool registration = SameConferenceMethod(method, kMethodUserRegistrationInfo);
  if (!registration && !SameConferenceMethod(method, kMethodPeerConfiguration)) {
    return DirectTake::kOther;
  }
  // Only the peer of the slot in question speaks for it, and only through a broker (or a link
  // this engine opened): over a link opened to us the name is all the sender proved, so a
  // stranger who knows the names can neither plant addresses nor decide the call's path.
  const std::string& peer = NamedPeer(DirectSlot());
  if (peer.empty() || envelope.source_endpoint != peer || envelope.accepted_link) {
    return DirectTake::kDropped;
  }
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
    direct_paths_[kInvitedSlot] = DirectPath{};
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
  direct_paths_[kOwnCallSlot] = DirectPath{};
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
  // The peer speaks for its own user only: what it says of anyone else is not learnt.
  if (user != slot.user_name) return kResultConferenceNoNews;
  std::lock_guard lock(lock_);
  users_->LearnUser(user, display, call_id);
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
  const std::size_t index = DirectSlot();
  ConferenceRecord& slot = slots_[index];
  const char* name = body.GetString(kKeyPeerName);
  if (name == nullptr || slot.endpoint_name.empty() || slot.endpoint_name != name) {
    return kResultConferenceNoNews;
  }
  DirectPath& path = direct_paths_[index];
  if (DirectDisabled() || slot.connection_mode == kPathRelay) {
    slot.connection_mode = kPathRelay;
  } else if (slot.endpoint_name == own_.endpoint_name) {
    slot.connection_mode = kPathOwnEndpoint;
  } else if (slot.connection_mode == kPathUndecided && path.conference != slot.conference_name) {
    // Taken once per call set-up, while the path is open: more of them neither ping again nor
    // change what was learnt, and a running call is left alone.
    std::vector<EndpointRecord> addresses = ReadPeerAddresses(body);
    path.conference = slot.conference_name;
    path.hosts = HostsOf(addresses);
    path.ping = ++last_ping_;
    if (StartPeerPing(index, path.ping, addresses)) return kResultConferenceNoNews;
    return TakePeerPing(index, path.ping,
                        peer_pinger_(addresses, slot.endpoint_name, kPeerPingBudgetMs));
  }
  if (callee && slot.connection_mode != kPathUndecided) {
    SetInvited(true);
    return KXE_CALL_STATE;
  }
  return kResultConferenceNoNews;
}

bool BrokerSession::StartPeerPing(std::size_t index, uint64_t ping,
                                  std::vector<EndpointRecord> addresses) {
  const kx::ThreadId session = thread_id();
  if (session == 0 || !SessionCall::OnThread(session)) return false;
  // Pings that ended are joined here; the group never holds more than the calls set up
  // lately.
  if (peer_pings_.size() > 0 && peer_pings_.WaitAll(std::chrono::milliseconds(0))) {
    peer_pings_.JoinWithin(std::chrono::milliseconds(0));
  }
  return peer_pings_.Start([pinger = peer_pinger_, peer = slots_[index].endpoint_name,
                            addresses = std::move(addresses), session, index, ping] {
    auto answer = std::make_unique<PeerPingAnswer>();
    answer->slot = index;
    answer->ping = ping;
    answer->answered = pinger(addresses, peer, kPeerPingBudgetMs);
    kx::Message message;
    message.msg = kMsgPeerPinged;
    message.payload = std::move(answer);
    // A session that has stopped meanwhile frees it with the message.
    kx::PostThreadMessage(session, message);
  });
}

void BrokerSession::OnPeerPinged(kx::Message& message) {
  const auto* answer = dynamic_cast<const PeerPingAnswer*>(message.payload.get());
  if (answer == nullptr || answer->slot >= direct_paths_.size()) return;
  const uint32_t code = TakePeerPing(answer->slot, answer->ping, answer->answered);
  if (code != kResultConferenceNoNews) PostStatus(code, 0);
}

uint32_t BrokerSession::TakePeerPing(std::size_t index, uint64_t ping,
                                     const std::vector<EndpointRecord>& answered) {
  ConferenceRecord& slot = slots_[index];
  const DirectPath& path = direct_paths_[index];
  const bool callee = index == kInvitedSlot;
  // The call ended, was replaced or found its path while the ping ran: the answer is stale.
  if (path.ping != ping || path.conference != slot.conference_name ||
      slot.connection_mode != kPathUndecided || NamedPeer(index).empty() ||
      (callee && (status_word() & KXS_INVITEPENDING) == 0)) {
    return kResultConferenceNoNews;
  }
  slot.endpoints = answered;
  if (!answered.empty() && StorePeerWays(slot.endpoint_name, answered)) {
    if (callee) {
      slot.connection_mode = kPathThisConnects;
    } else {
      TryAcceptDirect(slot.conference_name, slot.endpoint_name);
    }
  } else if (callee && timers_.IsDue(kTimerDirectProbe)) {
    slot.connection_mode = kPathRelay;
  }
  if (callee && slot.connection_mode != kPathUndecided) {
    SetInvited(true);
    return KXE_CALL_STATE;
  }
  return kResultConferenceNoNews;
}

std::vector<EndpointRecord> BrokerSession::CallerHostsProven(const MessageContainer& proof) {
  const std::vector<std::string> pinged = transport_.RecentPingSources(kPingSourceWindowMs);
  std::vector<EndpointRecord> proven;
  for (const EndpointRecord& address : ReadPeerAddresses(proof)) {
    const bool seen = std::find(pinged.begin(), pinged.end(), address.host) != pinged.end();
    const bool listed = std::any_of(proven.begin(), proven.end(), [&](const EndpointRecord& kept) {
      return kept.host == address.host;
    });
    if (seen && !listed) proven.push_back(address);
  }
  return proven;
}

void BrokerSession::UpdateExpectedPeers(bool force) {
  std::vector<ExpectedPeer> peers;
  for (const std::size_t index : {kOwnCallSlot, kInvitedSlot}) {
    const ConferenceRecord& slot = slots_[index];
    const DirectPath& path = direct_paths_[index];
    const std::string& peer = NamedPeer(index);
    // While the call with that endpoint is being set up or runs, and only from where the
    // endpoint said through a broker that it is.
    if (peer.empty() || peer == own_.endpoint_name || path.hosts.empty() ||
        path.conference != slot.conference_name || (slot.state & kSlotStateHangingUp) != 0) {
      continue;
    }
    peers.push_back(ExpectedPeer{peer, path.hosts});
  }
  if (!force && peers == given_expected_peers_) return;
  if (transport_.SetExpectedPeers(peers)) given_expected_peers_ = std::move(peers);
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
  // Once the probe ran out the invitation went to the user as relayed, and a late proof does
  // not change it.
  if (timers_.IsDue(kTimerDirectProbe)) {
    invited.connection_mode = kPathRelay;
    SetInvited(true);
    return KXE_DIRECT_CALL;
  }
  // The caller reached this endpoint: it connects, this side accepts, but only from where
  // the caller is: an address it announced with this proof through a broker and from which
  // its ping came. Where that cannot be told (a caller behind an address translation, one
  // that announced nothing, a proof over a link opened to us) the call is relayed.
  std::vector<EndpointRecord> caller;
  if (!envelope.accepted_link) caller = CallerHostsProven(body);
  if (caller.empty()) {
    invited.connection_mode = kPathRelay;
    SetInvited(true);
    return KXE_CALL_STATE;
  }
  direct_paths_[kInvitedSlot] = DirectPath{invited.conference_name, HostsOf(caller), 0};
  invited.endpoints = std::move(caller);
  invited.connection_mode = kPathPeerConnects;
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
