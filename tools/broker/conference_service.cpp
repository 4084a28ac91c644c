#include "tools/broker/conference_service.h"

#include <strings.h>

#include <utility>

#include "engine/core/message/message_container.h"
#include "tools/broker/broker_constants.h"

namespace kxbroker {
namespace {

using morvelta::MessageContainer;

constexpr int32_t kResultCreated = 1;
constexpr int32_t kResultNameHeld = 412;
constexpr int32_t kTypeHot = 5;
constexpr int32_t kCauseRejected = 0;
constexpr int32_t kCauseBusy = 2;
constexpr int32_t kCauseOffline = 3;
constexpr int32_t kCauseUnknown = 5;
// Recorded kicks and ignores kept; the oldest go first.
constexpr size_t kMaxRecorded = 1000;
// A ring time a create may ask for at most (a day).
constexpr int32_t kMaxRingSeconds = 86400;

bool Is(const char* method, const char* expected) {
  return method != nullptr && ::strcasecmp(method, expected) == 0;
}

std::string Text(const MessageContainer& body, const char* key) {
  const char* text = body.GetString(key);
  return text != nullptr ? text : "";
}

std::vector<uint8_t> Serialized(const MessageContainer& body) {
  std::vector<uint8_t> bytes;
  body.Serialize(bytes);
  return bytes;
}

void CopyCaps(const MessageContainer& from, MessageContainer& to) {
  uint32_t length = 0;
  const uint8_t* caps = from.GetBinary("ClientCaps", length);
  if (caps != nullptr) to.AddBinary("ClientCaps", caps, length);
}

int32_t Mirrored(int32_t mode) { return mode == 1 ? 2 : mode == 2 ? 1 : mode; }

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
  const char* method = body.GetString("Method");
  std::vector<Outgoing> out;
  if (Is(method, "CreateConference")) {
    OnCreate(envelope, from, body, context);
    return;
  }
  if (Is(method, "Invite")) {
    out = OnInvite(from, body);
  } else if (Is(method, "Accept")) {
    out = OnAccept(from, body);
  } else if (Is(method, "Reject")) {
    out = OnReject(from, body);
  } else if (Is(method, "Hangup")) {
    out = OnDelete(from, Text(body, "Conference"));
  } else if (Is(method, "DeleteConference")) {
    out = OnDelete(from, Text(body, "Name"));
  } else if (Is(method, "Kick") || Is(method, "Ignore")) {
    std::lock_guard lock(mutex_);
    if (recorded_.size() == kMaxRecorded) recorded_.erase(recorded_.begin());
    recorded_.push_back(Record{Is(method, "Kick") ? "Kick" : "Ignore", Text(body, "Conference"),
                               Text(body, "Name")});
  }
  // "Ping" and anything else: nothing.
  SendAll(std::move(out), context);
}

void ConferenceService::OnCreate(const morvelta::TransportEnvelope& envelope, const Party& from,
                                 const MessageContainer& body, ServiceContext& context) {
  int32_t type = 0;
  int32_t duration = kDefaultRingSeconds;
  body.GetInt("Type", type);
  body.GetInt("Duration", duration);
  if (duration <= 0 || duration > kMaxRingSeconds) duration = kDefaultRingSeconds;
  MessageContainer answer;
  answer.AddString("Method", "ConferenceCreated");
  std::vector<Outgoing> dropped;
  {
    std::lock_guard lock(mutex_);
    // A client holds one own call or conference at a time: one it created before and never
    // ended (it lost its link, or its hang-up was lost) ends now, so that its callee is not
    // busy for ever.
    for (auto it = conferences_.begin(); it != conferences_.end();) {
      if (it->second.creator.endpoint == from.endpoint) {
        Deleted(it->first, it->second, dropped);
        it = conferences_.erase(it);
      } else {
        ++it;
      }
    }
    std::string name;
    if (type == kTypeHot) {
      name = Text(body, "Name");
      if (name.find('@') == std::string::npos) name += "@" + context.broker_name();
    } else {
      name = "c" + std::to_string(next_conference_++) + "@" + context.broker_name();
    }
    if (name.front() == '@' || conferences_.count(name) != 0) {
      answer.AddInt("Result", kResultNameHeld);
    } else {
      Conference& made = conferences_[name];
      made.creator = from;
      made.type = type;
      made.ring_time = std::chrono::seconds(duration);
      answer.AddInt("Result", kResultCreated);
      answer.AddString("Name", name.c_str());
    }
  }
  SendAll(std::move(dropped), context);
  std::vector<uint8_t> reply;
  if (BuildServiceReply(envelope, context.broker_name(), Serialized(answer), reply)) {
    context.Send(std::move(reply));
  }
}

std::vector<ConferenceService::Outgoing> ConferenceService::OnInvite(const Party& from,
                                                                     const MessageContainer& body) {
  const std::string name = Text(body, "Conference");
  const std::string call_id = Text(body, "CallId");
  int32_t direct = 0;
  body.GetInt("DirectConnect", direct);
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
  if (InACallLocked(*callee) || *callee == from.user) {
    reject(kCauseBusy);
    return out;
  }
  Conference& conference = found->second;
  conference.callee = Party{*callee_endpoint, *callee};
  conference.callee_call_id = call_id;
  conference.ring_end = Clock::now() + conference.ring_time;
  const bool offer = offer_direct_;

  MessageContainer invite;
  invite.AddString("Method", "Invite");
  invite.AddString("Conference", name.c_str());
  invite.AddString("Name", from.user.c_str());
  invite.AddInt("DirectConnect", direct);
  invite.AddBool("NeedConnectInfo", offer);
  CopyCaps(body, invite);
  out.push_back({*callee_endpoint, Serialized(invite)});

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

std::vector<ConferenceService::Outgoing> ConferenceService::OnReject(const Party& from,
                                                                     const MessageContainer& body) {
  const std::string name = Text(body, "Conference");
  std::vector<Outgoing> out;
  std::lock_guard lock(mutex_);
  auto found = conferences_.find(name);
  if (found == conferences_.end() || !found->second.callee ||
      found->second.callee->endpoint != from.endpoint || found->second.accepted) {
    return out;
  }
  MessageContainer refusal;
  refusal.AddString("Method", "Reject");
  refusal.AddString("Conference", name.c_str());
  refusal.AddString("CallId", found->second.callee_call_id.c_str());
  refusal.AddInt("Cause", kCauseRejected);
  out.push_back({found->second.creator.endpoint, Serialized(refusal)});
  conferences_.erase(found);
  return out;
}

std::vector<ConferenceService::Outgoing> ConferenceService::OnDelete(const Party& from,
                                                                     const std::string& name) {
  std::vector<Outgoing> out;
  std::lock_guard lock(mutex_);
  auto found = conferences_.find(name);
  if (found == conferences_.end()) return out;
  const Conference& conference = found->second;
  const bool party = conference.creator.endpoint == from.endpoint ||
                     (conference.callee && conference.callee->endpoint == from.endpoint);
  if (!party) return out;
  Deleted(name, conference, out);
  conferences_.erase(found);
  return out;
}

void ConferenceService::Deleted(const std::string& name, const Conference& conference,
                                std::vector<Outgoing>& out) {
  MessageContainer deleted;
  deleted.AddString("Method", "ConferenceDeleted");
  deleted.AddInt("Result", 0);
  deleted.AddString("Name", name.c_str());
  const std::vector<uint8_t> bytes = Serialized(deleted);
  out.push_back({conference.creator.endpoint, bytes});
  if (conference.callee) out.push_back({conference.callee->endpoint, bytes});
}

void ConferenceService::Age(ServiceContext& context, Clock::time_point now) {
  std::vector<Outgoing> out;
  {
    std::lock_guard lock(mutex_);
    for (auto it = conferences_.begin(); it != conferences_.end();) {
      const Conference& conference = it->second;
      if (conference.callee && !conference.accepted && now >= conference.ring_end) {
        Deleted(it->first, conference, out);
        it = conferences_.erase(it);
      } else {
        ++it;
      }
    }
  }
  SendAll(std::move(out), context);
}

bool ConferenceService::InACallLocked(const std::string& user) const {
  for (const auto& [name, conference] : conferences_) {
    if (conference.callee && (conference.creator.user == user || conference.callee->user == user)) {
      return true;
    }
  }
  return false;
}

void ConferenceService::SendAll(std::vector<Outgoing> messages, ServiceContext& context) {
  for (Outgoing& message : messages) {
    morvelta::EnvelopeAddress address;
    address.source_endpoint = context.broker_name();
    address.source_service = kConferenceServiceName;
    address.destination_endpoint = message.endpoint;
    address.destination_service = kConferenceServiceName;
    morvelta::TransportEnvelope request;
    if (!request.Build(true, next_id_++, address, kReplyTimeToLiveMs, message.body)) continue;
    context.Send(request.TakeBuffer());
  }
}

std::vector<ConferenceService::Record> ConferenceService::Recorded() const {
  std::lock_guard lock(mutex_);
  return recorded_;
}

std::vector<ConferenceService::Summary> ConferenceService::Conferences() const {
  std::lock_guard lock(mutex_);
  std::vector<Summary> out;
  for (const auto& [name, conference] : conferences_) {
    out.push_back(Summary{name, conference.creator.user,
                          conference.callee ? conference.callee->user : std::string("-"),
                          conference.accepted});
  }
  return out;
}

}  // namespace kxbroker
