/*
 * Runs the signalling of two-party calls, kept in conferences_, and passes group-room requests to
 * groups_, which reports what is to be sent as GroupEffects. OnEnvelope resolves the sender to a
 * user, takes turn_ and picks a handler. Handlers change the calls under mutex_ and only collect
 * messages; SendAll and Apply send them once that lock is released. turn_ stays held across both
 * steps, so messages leave in the order of the changes they report. A call goes through OnCreate,
 * OnInvite and OnAccept, and ends by OnReject, OnDelete, Age, PartyGone or its creator's next
 * create.
 */
#include "tools/broker/conference_service.h"

#include <strings.h>

#include <algorithm>
#include <utility>

#include "engine/core/message/message_container.h"
#include "tools/broker/broker_constants.h"

namespace kxbroker {
namespace {

using morvelta::MessageContainer;

constexpr int32_t kResultCreated = 1;
constexpr int32_t kResultNameHeld = 412;
constexpr int32_t kResultTooMany = 411;
constexpr int32_t kTypeFree = 2;
constexpr int32_t kTypeHalfPrivate = 3;
constexpr int32_t kTypePublic = 4;
constexpr int32_t kTypeHot = 5;
constexpr int32_t kTypeVip = 7;
// The prefix the program puts before the names of hot conferences; the conference is called
// without it.
constexpr char kHotNamePrefix[] = "@c_";
constexpr int32_t kCauseRejected = 0;
constexpr int32_t kCauseBusy = 2;
constexpr int32_t kCauseOffline = 3;
constexpr int32_t kCauseUnknown = 5;
// Recorded kicks and ignores kept; the oldest go first.
constexpr size_t kMaxRecorded = 1000;
// A ring time a create may ask for at most (a day).
constexpr int32_t kMaxRingSeconds = 86400;

// A body without "Method" gives a null `method`, which matches nothing, so such a request passes
// all the branches of OnEnvelope without effect.
bool Is(const char* method, const char* expected) {
  return method != nullptr && ::strcasecmp(method, expected) == 0;
}

// Makes a missing field and an empty one look the same, so callers test only for empty, and no
// null pointer reaches std::string.
std::string Text(const MessageContainer& body, const char* key) {
  const char* text = body.GetString(key);
  return text != nullptr ? text : "";
}

std::vector<uint8_t> Serialized(const MessageContainer& body) {
  std::vector<uint8_t> bytes;
  body.Serialize(bytes);
  return bytes;
}

// Copies the bytes unread. When the source has none, the field is left out of `to` rather than
// added empty.
void CopyCaps(const MessageContainer& from, MessageContainer& to) {
  uint32_t length = 0;
  const uint8_t* caps = from.GetBinary("ClientCaps", length);
  if (caps != nullptr) to.AddBinary("ClientCaps", caps, length);
}

// 1 and 2 swap, any other value stays. OnAccept gives the caller the callee's value as it came and
// the callee this one: an accept with 1 reaches the caller as 1 and comes back to the callee as 2.
int32_t Mirrored(int32_t mode) { return mode == 1 ? 2 : mode == 2 ? 1 : mode; }

// kTypeHalfPrivate is left out on purpose of the callers: it is kept as a call in conferences_ and
// has a room in groups_ besides, while the types here live in groups_ alone.
bool IsGroupType(int32_t type) {
  return type == kTypeFree || type == kTypePublic || type == kTypeHot || type == kTypeVip;
}

std::vector<uint8_t> Caps(const MessageContainer& body) {
  uint32_t length = 0;
  const uint8_t* caps = body.GetBinary("ClientCaps", length);
  return caps != nullptr ? std::vector<uint8_t>(caps, caps + length) : std::vector<uint8_t>{};
}

}  // namespace

void ConferenceService::OnEnvelope(const morvelta::TransportEnvelope& envelope,
                                   ServiceContext& context) {
  if (envelope.GetKind() != morvelta::kEnvelopeKindRequest) return;
  MessageContainer body;
  if (!body.Deserialize(envelope.GetBody())) return;
  Party from;
  from.endpoint = std::string(envelope.GetSourceEndpoint());
  const std::optional<std::string> user = lookups_.user_of(from.endpoint);
  // Calls are between logged-in users only.
  if (!user) return;
  from.user = *user;
  // turn_ is taken before mutex_ here and in Age and PartyGone; taking the two in the opposite
  // order anywhere could deadlock.
  std::lock_guard turn(turn_);
  const char* method = body.GetString("Method");
  const GroupParty party{from.endpoint, from.user};
  std::vector<Outgoing> out;
  GroupEffects effects;
  if (Is(method, "CreateConference")) {
    OnCreate(envelope, from, body, context);
    return;
  }
  if (Is(method, "Join")) {
    // The reply travels with the effects, so that Apply can send it after the streams are opened
    // and ahead of the messages the join caused.
    const MessageContainer answer = groups_.Join(party, body, effects);
    std::vector<uint8_t> reply;
    if (!BuildServiceReply(envelope, context.broker_name(), Serialized(answer), reply)) return;
    Apply(std::move(effects), std::move(reply), context);
    return;
  }
  if (Is(method, "ReqInvite")) {
    groups_.ReqInvite(party, body, effects);
  } else if (Is(method, "ConnectReceiver")) {
    groups_.ConnectReceiver(party, body, effects);
  } else if (Is(method, "Invite")) {
    // groups_ is asked first; only when it returns false is the invitation handled as one to a
    // two-party call.
    if (!groups_.Invite(party, body, effects)) out = OnInvite(from, body);
  } else if (Is(method, "Accept")) {
    out = OnAccept(from, body);
  } else if (Is(method, "Reject")) {
    // Here the order is the other way round: the call is tried first, and groups_ gets the request
    // only when no call is ringing for this sender under that name.
    if (!OnReject(from, body, out, effects)) groups_.Reject(party, body, effects);
  } else if (Is(method, "Hangup")) {
    out = OnDelete(from, Text(body, "Conference"), effects);
  } else if (Is(method, "DeleteConference")) {
    out = OnDelete(from, Text(body, "Name"), effects);
  } else if (Is(method, "Kick") || Is(method, "Ignore")) {
    // The request is recorded before groups_ sees it and whatever groups_ makes of it, so the list
    // also shows those that name a call or an unknown room. The size is tested before each push
    // and so never passes kMaxRecorded.
    const bool kick = Is(method, "Kick");
    {
      std::lock_guard lock(mutex_);
      if (recorded_.size() == kMaxRecorded) recorded_.erase(recorded_.begin());
      recorded_.push_back(
          Record{kick ? "Kick" : "Ignore", Text(body, "Conference"), Text(body, "Name")});
    }
    groups_.Kick(party, Text(body, "Conference"), Text(body, "Name"), !kick, effects);
  }
  // "Ping" and anything else: nothing.
  SendAll(std::move(out), context);
  Apply(std::move(effects), {}, context);
}

void ConferenceService::Ban(const std::string& endpoint, const std::string& user,
                            ServiceContext& context) {
  // The request acts in the name of whoever is logged in on `endpoint`; with nobody there it does
  // nothing.
  const std::optional<std::string> owner = lookups_.user_of(endpoint);
  if (!owner) return;
  std::lock_guard turn(turn_);
  GroupEffects effects;
  groups_.Ban(GroupParty{endpoint, *owner}, user, effects);
  Apply(std::move(effects), {}, context);
}

// Carries out the effects in a fixed order: streams opened, the reply, the messages, streams
// closed. An empty `reply` means there is none to send, and a hook that is not set is skipped. The
// callers have released mutex_ by now, so the hooks do not run under it.
void ConferenceService::Apply(GroupEffects effects, std::vector<uint8_t> reply,
                              ServiceContext& context) {
  // The relay knows a stream name before anyone hears of it.
  for (const auto& [conference, stream] : effects.streams_opened) {
    if (group_hooks_.stream_opened) group_hooks_.stream_opened(conference, stream);
  }
  if (!reply.empty()) context.Send(std::move(reply));
  std::vector<Outgoing> out;
  for (GroupEffects::Message& message : effects.messages) {
    out.push_back({message.endpoint, Serialized(message.body), message.service});
  }
  SendAll(std::move(out), context);
  for (const auto& [conference, stream] : effects.streams_closed) {
    if (group_hooks_.stream_closed) group_hooks_.stream_closed(conference, stream);
  }
}

// Needs mutex_ held, as it counts next_conference_ up. A hot conference, or another group type
// with a name given, keeps the client's name; the rest get a counted one. With the broker name
// "kx", a hot "@c_room" becomes "room@kx", "room@x" stays as it is, and a counter of 7 gives
// "c7@kx". A hot conference without a name returns an empty string, which OnCreate refuses.
std::string ConferenceService::CreatedNameLocked(int32_t type, const std::string& given,
                                                 ServiceContext& context) {
  if (type == kTypeHot || (IsGroupType(type) && !given.empty())) {
    std::string name = given;
    // The search from position 0 matches only at the very start. The array is 4 long with its
    // closing zero, so 4 - 1 = 3 characters are cut.
    if (name.rfind(kHotNamePrefix, 0) == 0) name.erase(0, std::size(kHotNamePrefix) - 1);
    if (!name.empty() && name.find('@') == std::string::npos) name += "@" + context.broker_name();
    return name;
  }
  // Built step by step: GCC 12 at -O3 warns falsely (-Wrestrict) on a literal + string.
  std::string name(1, 'c');
  name += std::to_string(next_conference_++);
  name += '@';
  name += context.broker_name();
  return name;
}

void ConferenceService::OnCreate(const morvelta::TransportEnvelope& envelope, const Party& from,
                                 const MessageContainer& body, ServiceContext& context) {
  int32_t type = 0;
  int32_t duration = kDefaultRingSeconds;
  int32_t max_members = 0;
  body.GetInt("Type", type);
  body.GetInt("Duration", duration);
  body.GetInt("MaxPartisipants", max_members);
  // A ring time out of range is replaced, not clamped: 0, -5 and 86401 all give
  // kDefaultRingSeconds, while 86400 is kept.
  if (duration <= 0 || duration > kMaxRingSeconds) duration = kDefaultRingSeconds;
  const std::string given = Text(body, "Name");
  MessageContainer answer;
  answer.AddString("Method", "ConferenceCreated");
  std::vector<Outgoing> dropped;
  GroupEffects dropped_effects;
  GroupEffects effects;
  {
    std::lock_guard lock(mutex_);
    // A client holds one own call or conference at a time: one it created before and never
    // ended (it lost its link, or its hang-up was lost) ends now, so that its callee is not
    // busy for ever.
    for (auto it = conferences_.begin(); it != conferences_.end();) {
      if (it->second.creator.endpoint == from.endpoint) {
        // Deleted reads the name and the call out of the map entry, so it has to run before the
        // erase.
        Deleted(it->first, it->second, dropped, dropped_effects);
        it = conferences_.erase(it);
      } else {
        ++it;
      }
    }
    groups_.CloseOwnedBy(from.endpoint, dropped_effects);
    const std::string name = CreatedNameLocked(type, given, context);
    const bool group = IsGroupType(type);
    GroupRoomSpec spec{name, given, Text(body, "Password"), type, max_members, !group, Caps(body)};
    // A name is unique across calls and rooms together, so both holders are asked. For a group the
    // name as the client gave it must be free too, not just the finished one. An empty name, or
    // one that starts with '@', gets the same result as a held one.
    if (name.empty() || name.front() == '@' || conferences_.count(name) != 0 ||
        groups_.Holds(name) || (group && groups_.Holds(given))) {
      answer.AddInt("Result", kResultNameHeld);
    } else if ((group || type == kTypeHalfPrivate) &&
               !groups_.Open(spec, {from.endpoint, from.user}, effects)) {
      answer.AddInt("Result", kResultTooMany);
    } else {
      if (!group) {
        Conference& made = conferences_[name];
        made.creator = from;
        made.type = type;
        made.ring_time = std::chrono::seconds(duration);
      }
      answer.AddInt("Result", kResultCreated);
      answer.AddString("Name", name.c_str());
    }
  }
  // What ended has its own effects and is sent first. In a single Apply the new streams would be
  // opened before the old ones were closed, and a reused stream name would end up closed.
  SendAll(std::move(dropped), context);
  Apply(std::move(dropped_effects), {}, context);
  std::vector<uint8_t> reply;
  if (!BuildServiceReply(envelope, context.broker_name(), Serialized(answer), reply)) return;
  // The created answer goes first: the pushed "Join" names the conference it made.
  Apply(std::move(effects), std::move(reply), context);
}

std::vector<ConferenceService::Outgoing> ConferenceService::OnInvite(const Party& from,
                                                                     const MessageContainer& body) {
  const std::string name = Text(body, "Conference");
  const std::string call_id = Text(body, "CallId");
  int32_t direct = 0;
  body.GetInt("DirectConnect", direct);
  // The lookups are done before mutex_ is taken, so it is not held while they run. An empty
  // "CallId" is not looked up and counts as unknown.
  const std::optional<std::string> callee =
      call_id.empty() ? std::nullopt : lookups_.user_by_call_id(call_id);
  const std::optional<std::string> callee_endpoint =
      callee ? lookups_.endpoint_of(*callee) : std::nullopt;
  std::vector<Outgoing> out;
  auto reject = [&](int32_t cause) {
    MessageContainer refusal;
    refusal.AddString("Method", "Reject");
    refusal.AddString("Conference", name.c_str());
    refusal.AddString("CallId", call_id.c_str());
    refusal.AddInt("Cause", cause);
    out.push_back({from.endpoint, Serialized(refusal)});
  };
  std::lock_guard lock(mutex_);
  auto found = conferences_.find(name);
  // Only the creator can invite, and a call takes one callee: a second invitation, or one to a
  // call that does not exist, is ignored without a refusal. The causes below go only to a creator
  // whose call is still open.
  if (found == conferences_.end() || found->second.creator.endpoint != from.endpoint ||
      found->second.callee) {
    return out;
  }
  if (!callee) {
    reject(kCauseUnknown);
    return out;
  }
  if (!callee_endpoint) {
    reject(kCauseOffline);
    return out;
  }
  // Inviting oneself is answered as busy too, so the two parties of a call are different users.
  if (InACallLocked(*callee) || *callee == from.user) {
    reject(kCauseBusy);
    return out;
  }
  Conference& conference = found->second;
  conference.callee = Party{*callee_endpoint, *callee};
  conference.callee_call_id = call_id;
  // The ring time counts from the invitation, not from the create. With 30 seconds and an
  // invitation at second 100, the first Age at second 130 or later ends the call unless it was
  // accepted.
  conference.ring_end = Clock::now() + conference.ring_time;
  // Read once, so that "NeedConnectInfo" and the callee's "UserAccessibleOn" agree even if the
  // setting is switched in between.
  const bool offer = offer_direct_;

  MessageContainer invite;
  invite.AddString("Method", "Invite");
  invite.AddString("Conference", name.c_str());
  invite.AddString("Name", from.user.c_str());
  invite.AddInt("DirectConnect", direct);
  invite.AddBool("NeedConnectInfo", offer);
  CopyCaps(body, invite);
  out.push_back({*callee_endpoint, Serialized(invite)});

  // The caller learns the callee's endpoint whatever `offer` says. The callee learns the caller's
  // only with the offer, and after the invitation it belongs to.
  MessageContainer to_caller;
  to_caller.AddString("Method", "UserAccessibleOn");
  to_caller.AddString("Name", callee->c_str());
  to_caller.AddString("EndPoint", callee_endpoint->c_str());
  out.push_back({from.endpoint, Serialized(to_caller)});
  if (offer) {
    MessageContainer to_callee;
    to_callee.AddString("Method", "UserAccessibleOn");
    to_callee.AddString("Name", from.user.c_str());
    to_callee.AddString("EndPoint", from.endpoint.c_str());
    out.push_back({*callee_endpoint, Serialized(to_callee)});
  }
  return out;
}

std::vector<ConferenceService::Outgoing> ConferenceService::OnAccept(const Party& from,
                                                                     const MessageContainer& body) {
  const std::string name = Text(body, "Conference");
  int32_t direct = 0;
  body.GetInt("DirectConnect", direct);
  std::vector<Outgoing> out;
  std::lock_guard lock(mutex_);
  auto found = conferences_.find(name);
  // An accept counts only from the invited endpoint and only once; a repeated one is dropped, so
  // the caller is not told twice.
  if (found == conferences_.end() || !found->second.callee ||
      found->second.callee->endpoint != from.endpoint || found->second.accepted) {
    return out;
  }
  found->second.accepted = true;
  MessageContainer to_caller;
  to_caller.AddString("Method", "Accept");
  to_caller.AddString("Conference", name.c_str());
  to_caller.AddString("Name", from.user.c_str());
  CopyCaps(body, to_caller);
  to_caller.AddInt("DirectConnect", direct);
  out.push_back({found->second.creator.endpoint, Serialized(to_caller)});
  MessageContainer to_callee;
  to_callee.AddString("Method", "Accept");
  to_callee.AddString("Conference", name.c_str());
  to_callee.AddInt("DirectConnect", Mirrored(direct));
  out.push_back({from.endpoint, Serialized(to_callee)});
  return out;
}

// Ends a call that is still ringing at `from`. False means there is none under that name, which
// tells OnEnvelope to try groups_; a call already accepted gives false as well and stays in the
// map.
bool ConferenceService::OnReject(const Party& from, const MessageContainer& body,
                                 std::vector<Outgoing>& out, GroupEffects& effects) {
  const std::string name = Text(body, "Conference");
  std::lock_guard lock(mutex_);
  auto found = conferences_.find(name);
  if (found == conferences_.end() || !found->second.callee ||
      found->second.callee->endpoint != from.endpoint || found->second.accepted) {
    return false;
  }
  MessageContainer refusal;
  refusal.AddString("Method", "Reject");
  refusal.AddString("Conference", name.c_str());
  // The id is the one kept from the invitation, not one read from this request, so the creator
  // gets back what it sent.
  refusal.AddString("CallId", found->second.callee_call_id.c_str());
  refusal.AddInt("Cause", kCauseRejected);
  out.push_back({found->second.creator.endpoint, Serialized(refusal)});
  // The creator heard the refusal; joiners of a room riding on the call hear the end.
  groups_.Close(name, {found->second.creator.endpoint, from.endpoint}, effects);
  conferences_.erase(found);
  return true;
}

// Serves "Hangup" and "DeleteConference", which differ only in the field that carries the name.
// Either party can end a call at any stage, ringing or accepted; from anyone else the request
// counts as leaving a room.
std::vector<ConferenceService::Outgoing> ConferenceService::OnDelete(const Party& from,
                                                                     const std::string& name,
                                                                     GroupEffects& effects) {
  std::vector<Outgoing> out;
  std::lock_guard lock(mutex_);
  auto found = conferences_.find(name);
  const bool party = found != conferences_.end() &&
                     (found->second.creator.endpoint == from.endpoint ||
                      (found->second.callee && found->second.callee->endpoint == from.endpoint));
  if (!party) {
    // A member of a group room, or someone who joined a call's room.
    groups_.Leave(GroupParty{from.endpoint, from.user}, name, effects);
    return out;
  }
  Deleted(name, found->second, out, effects);
  conferences_.erase(found);
  return out;
}

// Tells both parties and closes the room of the same name, if any, with `told` naming the
// endpoints that already have their message. Needs mutex_ held. The entry itself stays: the
// callers erase it afterwards, because `conference` refers into the map.
void ConferenceService::Deleted(const std::string& name, const Conference& conference,
                                std::vector<Outgoing>& out, GroupEffects& effects) {
  MessageContainer deleted;
  deleted.AddString("Method", "ConferenceDeleted");
  deleted.AddInt("Result", 0);
  deleted.AddString("Name", name.c_str());
  const std::vector<uint8_t> bytes = Serialized(deleted);
  std::vector<std::string> told{conference.creator.endpoint};
  out.push_back({conference.creator.endpoint, bytes});
  if (conference.callee) {
    out.push_back({conference.callee->endpoint, bytes});
    told.push_back(conference.callee->endpoint);
  }
  groups_.Close(name, told, effects);
}

void ConferenceService::Age(ServiceContext& context, Clock::time_point now) {
  std::lock_guard turn(turn_);
  std::vector<Outgoing> out;
  GroupEffects effects;
  {
    std::lock_guard lock(mutex_);
    for (auto it = conferences_.begin(); it != conferences_.end();) {
      const Conference& conference = it->second;
      // Only a ringing call runs out. One without a callee has not begun to ring, and an accepted
      // one has no time limit, so both stay.
      if (conference.callee && !conference.accepted && now >= conference.ring_end) {
        Deleted(it->first, conference, out, effects);
        it = conferences_.erase(it);
      } else {
        ++it;
      }
    }
  }
  SendAll(std::move(out), context);
  Apply(std::move(effects), {}, context);
}

// Ends the calls the endpoint created or was invited to, ringing or accepted, and takes it out of
// the group rooms. Both steps write messages for all concerned, so those to the endpoint itself
// are filtered out of both lists before sending.
void ConferenceService::PartyGone(const std::string& endpoint, ServiceContext& context) {
  std::lock_guard turn(turn_);
  std::vector<Outgoing> out;
  GroupEffects effects;
  {
    std::lock_guard lock(mutex_);
    for (auto it = conferences_.begin(); it != conferences_.end();) {
      const Conference& conference = it->second;
      if (conference.creator.endpoint == endpoint ||
          (conference.callee && conference.callee->endpoint == endpoint)) {
        Deleted(it->first, conference, out, effects);
        it = conferences_.erase(it);
      } else {
        ++it;
      }
    }
  }
  groups_.Depart(endpoint, effects);
  // Nobody is there to hear it.
  std::erase_if(out, [&](const Outgoing& message) { return message.endpoint == endpoint; });
  std::erase_if(effects.messages,
                [&](const GroupEffects::Message& message) { return message.endpoint == endpoint; });
  SendAll(std::move(out), context);
  Apply(std::move(effects), {}, context);
}

// Needs mutex_ held. A call counts from its invitation on, for the creator as well as the callee;
// a user who has created one and invited nobody yet is not busy.
bool ConferenceService::InACallLocked(const std::string& user) const {
  for (const auto& [name, conference] : conferences_) {
    if (conference.callee && (conference.creator.user == user || conference.callee->user == user)) {
      return true;
    }
  }
  return false;
}

// Sends in list order, with the same service name at both ends. A message that cannot be built is
// skipped and the rest still go; it has used up its id all the same.
void ConferenceService::SendAll(std::vector<Outgoing> messages, ServiceContext& context) {
  for (Outgoing& message : messages) {
    morvelta::EnvelopeAddress address;
    address.source_endpoint = context.broker_name();
    address.source_service = message.service;
    address.destination_endpoint = message.endpoint;
    address.destination_service = message.service;
    morvelta::TransportEnvelope request;
    if (!request.Build(true, next_id_++, address, kReplyTimeToLiveMs, message.body)) continue;
    context.Send(request.TakeBuffer());
  }
}

std::vector<ConferenceService::Record> ConferenceService::Recorded() const {
  std::lock_guard lock(mutex_);
  return recorded_;
}

// Copies the calls under mutex_ and reads the rooms after releasing it. A half-private call can
// turn up in both, so a room whose name is already there is skipped and the call's entry, with its
// callee and accepted state, is kept. A room on its own shows "-" and not accepted.
std::vector<ConferenceService::Summary> ConferenceService::Conferences() const {
  std::vector<Summary> out;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [name, conference] : conferences_) {
      out.push_back(Summary{name, conference.creator.user,
                            conference.callee ? conference.callee->user : std::string("-"),
                            conference.accepted});
    }
  }
  for (const GroupSummary& room : groups_.Rooms()) {
    const bool listed =
        std::any_of(out.begin(), out.end(), [&](const Summary& s) { return s.name == room.name; });
    if (!listed) out.push_back(Summary{room.name, room.owner, "-", false});
  }
  // The rooms were appended after the calls, so the joined list has to be sorted to come out in
  // name order.
  std::sort(out.begin(), out.end(),
            [](const Summary& a, const Summary& b) { return a.name < b.name; });
  return out;
}

}  // namespace kxbroker
