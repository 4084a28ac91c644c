/*
 * Keeps the group rooms in one map behind one mutex and turns what clients ask into changes of
 * those rooms. Nothing is sent from here: messages and the streams opened or closed are appended
 * to the caller's GroupEffects, in the order they should be seen, and a join's own answer is the
 * return value. Methods ending in Locked expect mutex_ to be held already. Several lookups_
 * callbacks run under that lock, so a callback that calls back into this object would try to take
 * mutex_ again on the same thread. A change of membership updates the room first and then
 * announces it, because the announcements are built from the member list.
 */
#include "tools/broker/group_conference.h"

#include <algorithm>

#include "tools/broker/group_bodies.h"

namespace kxbroker {
namespace {

using morvelta::MessageContainer;

constexpr char kPresenceService[] = "USER_PRESENCE";
constexpr char kConferenceService[] = "CONFERENCE";
constexpr int32_t kTypeHot = 5;
constexpr int32_t kStatusOwner = 2;
constexpr int32_t kStatusMember = 1;
constexpr int32_t kCauseNotFound = 5;

// A null from the container becomes an empty string, so callers treat a missing key and an empty
// value alike.
std::string Text(const MessageContainer& body, const char* key) {
  const char* text = body.GetString(key);
  return text != nullptr ? text : "";
}

// Copies the block out of the body; an absent one gives an empty vector, which Join takes as
// "nothing new" when a client joins again.
std::vector<uint8_t> Caps(const MessageContainer& body) {
  uint32_t length = 0;
  const uint8_t* caps = body.GetBinary("ClientCaps", length);
  return caps != nullptr ? std::vector<uint8_t>(caps, caps + length) : std::vector<uint8_t>{};
}

bool Among(const std::vector<std::string>& endpoints, const std::string& endpoint) {
  return std::find(endpoints.begin(), endpoints.end(), endpoint) != endpoints.end();
}

}  // namespace

// Takes the body by value: a temporary is moved into the list, while PartsLocked, which sends one
// body to many, gets a copy for each member.
void GroupConference::Push(GroupEffects& effects, const std::string& endpoint, const char* service,
                           MessageContainer body) {
  effects.messages.push_back({endpoint, service, std::move(body)});
}

// The map key is tried first, so a room with exactly this name wins over an earlier one that
// merely answers to it. An empty name never reaches the second search. The result is rooms_.end()
// when nothing fits.
GroupConference::Rooms_::iterator GroupConference::FindLocked(const std::string& name) {
  const auto exact = rooms_.find(name);
  if (exact != rooms_.end() || name.empty()) return exact;
  return std::find_if(rooms_.begin(), rooms_.end(),
                      [&](const auto& entry) { return entry.second.Names(name); });
}

bool GroupConference::Holds(const std::string& name) const {
  std::lock_guard lock(mutex_);
  return std::any_of(rooms_.begin(), rooms_.end(),
                     [&](const auto& entry) { return entry.second.Names(name); });
}

// A current member's user name wins over a call id. When neither lookup helps, `who` comes back
// unchanged, so the result need not be a member: RemoveMemberLocked then does nothing, but Ban
// still bars that name.
std::string GroupConference::MemberNamedLocked(GroupRoom& room, const std::string& who) const {
  if (who.empty() || room.FindByUser(who) != nullptr) return who;
  // The program may name a member by its call id.
  return lookups_.user_by_call_id(who).value_or(who);
}

// False, with no effects, when the table is full or the name is already a key. Otherwise the room
// starts with its owner as the first member, who therefore counts towards max_members.
bool GroupConference::Open(const GroupRoomSpec& spec, const GroupParty& owner,
                           GroupEffects& effects) {
  std::lock_guard lock(mutex_);
  if (rooms_.size() >= kMaxGroupRooms || rooms_.count(spec.name) != 0) return false;
  GroupRoom& room = rooms_[spec.name];
  room.name = spec.name;
  // Empty means "no separate join name": Invite then falls back to the room's name, and
  // RememberEndedLocked has one name to keep instead of two.
  room.join_name = spec.join_name == spec.name ? "" : spec.join_name;
  room.password = spec.password;
  room.type = spec.type;
  // Zero or a negative number selects the default, and a positive one is capped. The sign is
  // tested before the cast, since a negative value would turn into a huge size_t and end up as the
  // cap.
  room.max_members = spec.max_members > 0
                         ? std::min(static_cast<size_t>(spec.max_members), kMaxGroupMembers)
                         : kDefaultGroupMembers;
  room.attached = spec.attached;
  room.owner_user = owner.user;
  room.owner_endpoint = owner.endpoint;
  room.owner_caps = spec.owner_caps;
  GroupMember first;
  first.user = owner.user;
  first.endpoint = owner.endpoint;
  // With next_stream_ at 7 and the owner "ann" this gives "strm7-ann" and leaves 8 for the next
  // member. Join draws on the same counter, so a user who leaves and comes back gets a different
  // stream name.
  first.stream = "strm" + std::to_string(next_stream_++) + "-" + owner.user;
  first.caps = spec.owner_caps;
  room.members.push_back(first);
  effects.streams_opened.emplace_back(room.name, first.stream);
  // hot_owner is optional, hence the test; the other lookups are called without one and have to be
  // set. CloseLocked makes the matching call with false.
  if (room.type == kTypeHot && lookups_.hot_owner) lookups_.hot_owner(owner.user, true);
  // A call's creator goes on with its call; anyone else's creator enters through the same
  // answer as anyone who joins.
  if (room.attached) return true;
  Push(effects, owner.endpoint, kMultiConferenceServiceName,
       JoinedBody(room.name, owner.user, lookups_.user_info(owner.user).display, room.owner_caps));
  PartsLocked(room, effects);
  return true;
}

// The returned body is the answer to the joining client; what it and the others hear besides goes
// into `effects`. A refusal leaves both the room and the effects untouched.
MessageContainer GroupConference::Join(const GroupParty& from, const MessageContainer& body,
                                       GroupEffects& effects) {
  const std::string name = Text(body, "Name");
  const std::string password = Text(body, "Password");
  std::lock_guard lock(mutex_);
  const auto found = FindLocked(name);
  if (found == rooms_.end()) {
    // Ended names are consulted only once no live room matched, so a name that is in use again can
    // be joined as usual.
    const bool ended =
        !name.empty() && std::find(ended_.begin(), ended_.end(), name) != ended_.end();
    return JoinRefusedBody(ended ? kJoinEnded : kJoinNotFound);
  }
  GroupRoom& room = found->second;
  // Comes before the password check, so a barred user is denied access even with the right
  // password. An empty room password lets any password through.
  if (GroupRoom::Holds(room.barred, from.user)) return JoinRefusedBody(kJoinAccessDenied);
  if (!room.password.empty() && password != room.password) {
    return JoinRefusedBody(kJoinBadPassword);
  }
  const std::string owner = room.owner_user;
  // Built ahead of the branch because a repeated join and a first one get the same kind of answer.
  MessageContainer joined =
      JoinedBody(room.name, owner, lookups_.user_info(owner).display, room.owner_caps);
  // Handled before the size check, so a member can come back to a full room. No stream is opened
  // and the others hear nothing, as for them the membership has not changed.
  if (GroupMember* again = room.FindByUser(from.user)) {
    // The client joins again (it lost what it knew): the same stream, the members once more.
    again->endpoint = from.endpoint;
    // Requests for an invitation go to owner_endpoint and invitations carry it, so it has to
    // follow the owner to the new endpoint.
    if (again->user == room.owner_user) room.owner_endpoint = from.endpoint;
    const std::vector<uint8_t> caps = Caps(body);
    // A repeated join without capabilities keeps those known from before.
    if (!caps.empty()) again->caps = caps;
    AnnounceLocked(room, *again, false, effects);
    return joined;
  }
  // With max_members at 4, the fourth member, owner included, still gets in and the fifth is
  // refused.
  if (room.members.size() >= room.max_members) return JoinRefusedBody(kJoinFull);
  GroupMember newcomer;
  newcomer.user = from.user;
  newcomer.endpoint = from.endpoint;
  newcomer.stream = "strm" + std::to_string(next_stream_++) + "-" + from.user;
  newcomer.caps = Caps(body);
  room.members.push_back(newcomer);
  // Joining settles a request this user may still have waiting; the null pointer says its details
  // are not wanted.
  room.TakeRequest(from.user, nullptr);
  effects.streams_opened.emplace_back(room.name, newcomer.stream);
  // The newcomer is already in room.members here, and AnnounceLocked leaves it out by comparing
  // user names.
  AnnounceLocked(room, newcomer, true, effects);
  PartsLocked(room, effects);
  return joined;
}

// Introduces both sides to each other, one message per pair and direction. If C joins A and B,
// `to_others` gives four messages: C to A, C to B, then A and B to C. Without it only the last two
// are queued, which is what a repeated join needs.
void GroupConference::AnnounceLocked(const GroupRoom& room, const GroupMember& newcomer,
                                     bool to_others, GroupEffects& effects) {
  if (to_others) {
    for (const GroupMember& member : room.members) {
      if (member.user == newcomer.user) continue;
      Push(effects, member.endpoint, kMultiConferenceServiceName, ReceiverNewBody(newcomer));
    }
  }
  for (const GroupMember& member : room.members) {
    if (member.user == newcomer.user) continue;
    Push(effects, newcomer.endpoint, kMultiConferenceServiceName, ReceiverNewBody(member));
  }
}

// Sends the whole list, with the owner marked, to every member including the one that caused the
// change. Call it after the member list has been updated, since the list is taken from the room as
// it stands.
void GroupConference::PartsLocked(const GroupRoom& room, GroupEffects& effects) {
  GroupParts parts;
  for (const GroupMember& member : room.members) {
    parts.emplace_back(member.user, member.user == room.owner_user ? kStatusOwner : kStatusMember);
  }
  const MessageContainer body = lookups_.parts_body(parts);
  for (const GroupMember& member : room.members) {
    Push(effects, member.endpoint, kPresenceService, body);
  }
}

void GroupConference::ReqInvite(const GroupParty& from, const MessageContainer& body,
                                GroupEffects& effects) {
  const std::string owner_call_id = Text(body, "CallId");
  // Resolved before mutex_ is taken. With an empty or unknown call id `owner` stays unset, no room
  // can match, and the requester gets the "not found" refusal.
  const std::optional<std::string> owner =
      owner_call_id.empty() ? std::nullopt : lookups_.user_by_call_id(owner_call_id);
  std::lock_guard lock(mutex_);
  const auto found = std::find_if(rooms_.begin(), rooms_.end(), [&](const auto& entry) {
    const GroupRoom& room = entry.second;
    // Attached rooms are passed over even when they are hot, so a request cannot reach the owner
    // of one.
    return owner && room.type == kTypeHot && !room.attached && room.owner_user == *owner;
  });
  if (found == rooms_.end()) {
    Push(effects, from.endpoint, kMultiConferenceServiceName,
         RequestRejectedBody("", owner_call_id, kCauseNotFound));
    return;
  }
  GroupRoom& room = found->second;
  // Ignored users and members are not heard; the request waits for the owner otherwise.
  if (GroupRoom::Holds(room.ignored, from.user) || room.FindByUser(from.user) != nullptr) return;
  const GroupUserInfo requester = lookups_.user_info(from.user);
  // A requester without a call id is shown to the owner under its user name.
  const std::string call_id = requester.call_id.empty() ? from.user : requester.call_id;
  // The endpoint is stored with the request because Reject has only the owner's message to go by
  // when it answers the requester.
  room.AddRequest({from.user, from.endpoint, call_id});
  Push(effects, room.owner_endpoint, kMultiConferenceServiceName,
       ReqInviteBody(call_id, requester.display, Caps(body)));
}

// False, with no effects, when "Type" is missing, the conference is unknown or the sender is not
// its owner. The value of "Type" is not used; only its presence counts.
bool GroupConference::Invite(const GroupParty& from, const MessageContainer& body,
                             GroupEffects& effects) {
  int32_t type = 0;
  if (!body.GetInt("Type", type)) return false;
  const std::string call_id = Text(body, "CallId");
  const std::optional<std::string> invitee =
      call_id.empty() ? std::nullopt : lookups_.user_by_call_id(call_id);
  // The lookups form a chain: no call id gives no invitee, and no invitee gives no endpoint.
  // Testing `endpoint` further down therefore also covers the use of *invitee.
  const std::optional<std::string> endpoint =
      invitee ? lookups_.endpoint_of(*invitee) : std::nullopt;
  std::lock_guard lock(mutex_);
  const auto found = FindLocked(Text(body, "Conference"));
  if (found == rooms_.end() || !found->second.IsOwner(from.endpoint)) return false;
  GroupRoom& room = found->second;
  // Nobody to reach: the owner's client hears nothing (a refusal would end its conference).
  if (!endpoint) return true;
  // An invitation is the owner's yes to a waiting request, so the request is removed and a later
  // Reject no longer finds it.
  room.TakeRequest(*invitee, nullptr);
  const GroupUserInfo owner = lookups_.user_info(room.owner_user);
  InviteToMultiFields fields;
  fields.conference = room.name;
  fields.owner = room.owner_user;
  fields.join_name = room.join_name.empty() ? room.name : room.join_name;
  fields.password = room.password;
  fields.display = owner.display;
  fields.owner_call_id = owner.call_id.empty() ? room.owner_user : owner.call_id;
  fields.owner_endpoint = room.owner_endpoint;
  fields.caps = room.owner_caps;
  Push(effects, *endpoint, kMultiConferenceServiceName, InviteToMultiBody(fields));
  return true;
}

// Only an unknown conference gives false. A sender who is not the owner, or a name without a
// waiting request, counts as handled and queues nothing.
bool GroupConference::Reject(const GroupParty& from, const MessageContainer& body,
                             GroupEffects& effects) {
  std::lock_guard lock(mutex_);
  const auto found = FindLocked(Text(body, "Conference"));
  if (found == rooms_.end()) return false;
  GroupRoom& room = found->second;
  // An invitee's refusal of an invitation changes nothing here.
  if (!room.IsOwner(from.endpoint)) return true;
  GroupRequest request;
  if (!room.TakeRequest(Text(body, "Name"), &request)) return true;
  const GroupUserInfo owner = lookups_.user_info(room.owner_user);
  // Goes to the endpoint kept with the request, with cause 0 for the owner's refusal.
  Push(effects, request.endpoint, kMultiConferenceServiceName,
       RequestRejectedBody(room.name, owner.call_id.empty() ? room.owner_user : owner.call_id, 0));
  return true;
}

void GroupConference::ConnectReceiver(const GroupParty& from, const MessageContainer& body,
                                      GroupEffects& effects) {
  // What the requester takes from the participant: the requester alone hears it confirmed,
  // as a change of that participant; the others' view of either does not change.
  int32_t filter = 0;
  if (!body.GetInt("MediaFiltr", filter)) return;
  const std::string participant = Text(body, "Name");
  if (participant.empty()) return;
  std::lock_guard lock(mutex_);
  // The body names no conference, so each room that holds both the sender and the participant
  // yields one confirmation. The filter is only echoed and not stored in the room.
  for (auto& [name, room] : rooms_) {
    if (room.FindByEndpoint(from.endpoint) == nullptr || room.FindByUser(participant) == nullptr) {
      continue;
    }
    Push(effects, from.endpoint, kMultiConferenceServiceName,
         ReceiverChangedBody(participant, filter));
  }
}

// The owner's leaving ends the room for everybody; another member's leaving removes just that
// member. False when the conference is unknown or the sender is not in it.
bool GroupConference::Leave(const GroupParty& from, const std::string& conference,
                            GroupEffects& effects) {
  std::lock_guard lock(mutex_);
  const auto found = FindLocked(conference);
  if (found == rooms_.end()) return false;
  const GroupMember* member = found->second.FindByEndpoint(from.endpoint);
  // The owner is recognised by endpoint or through its own member entry, so it cannot be removed
  // as an ordinary member and leave a room without an owner.
  if (found->second.IsOwner(from.endpoint) ||
      (member != nullptr && member->user == found->second.owner_user)) {
    CloseLocked(found, {}, effects);
    return true;
  }
  if (member == nullptr) return false;
  RemoveMemberLocked(found->second, member->user, effects);
  return true;
}

// The one who goes is told that the conference is deleted, while those who stay hear who left and
// get a new list. Removal comes first so that both loops over the members see only those who stay.
// A user who is not a member changes nothing.
void GroupConference::RemoveMemberLocked(GroupRoom& room, const std::string& user,
                                         GroupEffects& effects) {
  // Leave and Depart pass a `user` that refers to the name inside the member being removed. Once
  // RemoveMember has run, read the name from this copy and not from `user`.
  GroupMember gone;
  if (!room.RemoveMember(user, &gone)) return;
  effects.streams_closed.emplace_back(room.name, gone.stream);
  Push(effects, gone.endpoint, kConferenceService, ConferenceDeletedBody(room.name));
  for (const GroupMember& member : room.members) {
    Push(effects, member.endpoint, kMultiConferenceServiceName, ReceiverLeftBody(gone.user));
  }
  PartsLocked(room, effects);
}

void GroupConference::Kick(const GroupParty& from, const std::string& conference,
                           const std::string& user, bool ignore, GroupEffects& effects) {
  std::lock_guard lock(mutex_);
  const auto found = FindLocked(conference);
  if (found == rooms_.end() || !found->second.IsOwner(from.endpoint)) return;
  GroupRoom& room = found->second;
  // Ignoring concerns requests only: the name is remembered for ReqInvite and a waiting request is
  // dropped without an answer, but a member with that name stays in the room.
  if (ignore) {
    GroupRoom::Remember(room.ignored, user);
    room.TakeRequest(user, nullptr);
    return;
  }
  // The owner cannot kick itself out: it hangs up.
  const std::string member = MemberNamedLocked(room, user);
  if (member != room.owner_user) RemoveMemberLocked(room, member, effects);
}

// Applies to each room the sender owns, not to a single conference.
void GroupConference::Ban(const GroupParty& from, const std::string& user, GroupEffects& effects) {
  if (user.empty() || user == from.user) return;
  std::lock_guard lock(mutex_);
  for (auto& [name, room] : rooms_) {
    if (!room.IsOwner(from.endpoint)) continue;
    const std::string member = MemberNamedLocked(room, user);
    if (member == room.owner_user) continue;
    // Barring does not depend on membership: someone who is not in the room yet is refused by Join
    // later. Because the owner was skipped above, the removal below never has to close a room
    // while the loop is running over the map.
    GroupRoom::Remember(room.barred, member);
    room.TakeRequest(member, nullptr);
    RemoveMemberLocked(room, member, effects);
  }
}

// Looks the room up by its exact key, without the join-name search of FindLocked, and does not
// check who asks. `told` lists endpoints that are to get no "ConferenceDeleted".
void GroupConference::Close(const std::string& conference, const std::vector<std::string>& told,
                            GroupEffects& effects) {
  std::lock_guard lock(mutex_);
  const auto found = rooms_.find(conference);
  if (found != rooms_.end()) CloseLocked(found, told, effects);
}

void GroupConference::CloseOwnedBy(const std::string& endpoint, GroupEffects& effects) {
  std::lock_guard lock(mutex_);
  for (auto it = rooms_.begin(); it != rooms_.end();) {
    // CloseLocked erases the entry and returns the one after it, so the loop must not advance
    // again. Attached rooms stay open here.
    it = it->second.IsOwner(endpoint) && !it->second.attached ? CloseLocked(it, {}, effects)
                                                              : std::next(it);
  }
}

// Takes an endpoint out of every room it is in. Rooms it owns are closed, attached ones too,
// unlike in CloseOwnedBy.
void GroupConference::Depart(const std::string& endpoint, GroupEffects& effects) {
  std::lock_guard lock(mutex_);
  for (auto it = rooms_.begin(); it != rooms_.end();) {
    GroupRoom& room = it->second;
    const GroupMember* member = room.FindByEndpoint(endpoint);
    if (room.IsOwner(endpoint) || (member != nullptr && member->user == room.owner_user)) {
      it = CloseLocked(it, {endpoint}, effects);
      continue;
    }
    if (member != nullptr) RemoveMemberLocked(room, member->user, effects);
    ++it;
  }
  // Needed even though CloseLocked skips the endpoint, because RemoveMemberLocked still queues a
  // message for the member that left. The sweep covers the whole list, including messages the
  // caller had in `effects` before the call.
  std::erase_if(effects.messages,
                [&](const GroupEffects::Message& message) { return message.endpoint == endpoint; });
}

// Returns the entry after the erased one, for callers that loop over the map. Streams are reported
// closed for all members, also for those in `told`, who merely get no message.
GroupConference::Rooms_::iterator GroupConference::CloseLocked(Rooms_::iterator room,
                                                               const std::vector<std::string>& told,
                                                               GroupEffects& effects) {
  const GroupRoom& ending = room->second;
  const MessageContainer deleted = ConferenceDeletedBody(ending.name);
  for (const GroupMember& member : ending.members) {
    effects.streams_closed.emplace_back(ending.name, member.stream);
    if (!Among(told, member.endpoint)) Push(effects, member.endpoint, kConferenceService, deleted);
  }
  if (ending.type == kTypeHot && lookups_.hot_owner) lookups_.hot_owner(ending.owner_user, false);
  // `ending` refers into the map entry, so everything that reads it has to come before the erase.
  RememberEndedLocked(ending);
  return rooms_.erase(room);
}

// Keeps the names for Join's "ended" answer, oldest first, up to kMaxEndedGroupNames. A name
// already there is removed first, so it moves to the newest place without pushing another out.
// With a limit of 3 and A, B, C stored, ending B gives A, C, B, while ending D gives B, C, D.
void GroupConference::RememberEndedLocked(const GroupRoom& room) {
  for (const std::string& name : {room.name, room.join_name}) {
    if (name.empty()) continue;
    std::erase(ended_, name);
    if (ended_.size() >= kMaxEndedGroupNames) ended_.pop_front();
    ended_.push_back(name);
  }
}

// Returns copies made under the lock, so the result stays valid while rooms change. In a summary,
// members[i] and streams[i] belong to the same member.
std::vector<GroupSummary> GroupConference::Rooms() const {
  std::lock_guard lock(mutex_);
  std::vector<GroupSummary> out;
  for (const auto& [name, room] : rooms_) {
    GroupSummary summary{
        room.name, room.join_name, room.owner_user, room.type, room.max_members, {}, {}};
    for (const GroupMember& member : room.members) {
      summary.members.push_back(member.user);
      summary.streams.push_back(member.stream);
    }
    out.push_back(std::move(summary));
  }
  return out;
}

}  // namespace kxbroker
