#pragma once

// The broker's group conferences (public, free, VIP, half-private and hot): rooms with a name
// to join, a password, an owner and at most "MaxPartisipants" members, each with a stream name
// the relay knows. The conference service routes the requests here; this class answers them
// and says what goes out:
//
//   open (a create)   the owner's "Join" answer {6, conference, owner, ...} pushed to its
//                     "MULTI_CONFERENCE" (not for a room that rides on a one-to-one call)
//   "Join"            answer 6, or 5 unknown, 409 ended, 8 kept out by the owner, 405 wrong
//                     password, 407 full; then "ReceiverConnected" 2 about the newcomer to
//                     every other member, one per present member to the newcomer, and
//                     "SendPartsList" ("USER_PRESENCE") to all. A member joining again is
//                     answered again and told the present members once more.
//   "ReqInvite"       to the owner of the hot conference of "CallId": "ReqInvite" {the
//                     requester's call id, display name, caps}; no such conference → "Reject"
//                     {"CallId", "Cause" 5} to the requester
//   group "Invite"    from the owner: "InviteToMulti" to the user of "CallId"
//   "Reject"          from the owner: "Reject" {conference, owner's call id, 0} to the
//                     requester it names
//   "ConnectReceiver" a member's filter for what it takes from the participant "Name" of its
//                     room: "ReceiverConnected" 4 {that participant, the filter} to the
//                     member alone, nothing else changes (the relay sends everything)
//   leave             "ConferenceDeleted" to the member, "ReceiverConnected" 3 and
//                     "SendPartsList" to the others; the owner's leave deletes the room for all
//   depart            a member whose links stayed away leaves every room as by its leave;
//                     the rooms it owns end for the others
//   "Kick"            from the owner: as the member's leave
//   "Ignore"          from the owner: that user's later requests to join are dropped
//   "Ban"             from an owner: the user leaves the owner's rooms and cannot join them
// "PubConfStatus" in the parts list: 2 the owner, 1 any other member. Hot owners are reported
// (presence 5) as they come and go, before any list is built. Ended names answer 409 for a
// while (bounded).
//
// Threads: every call from any thread; one lock guards the rooms. Lookups run under it (they
// take only their own locks); nothing is sent here: the caller sends the effects.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/message/message_container.h"
#include "tools/broker/group_room.h"

namespace kxbroker {

inline constexpr char kMultiConferenceServiceName[] = "MULTI_CONFERENCE";
// Members a room holds at most, whatever its create asked, and when it asked for none.
inline constexpr size_t kMaxGroupMembers = 64;
inline constexpr size_t kDefaultGroupMembers = 20;
// Rooms held at once, and ended names remembered.
inline constexpr size_t kMaxGroupRooms = 256;
inline constexpr size_t kMaxEndedGroupNames = 256;

struct GroupParty {
  std::string endpoint;
  std::string user;
};

struct GroupUserInfo {
  std::string display;
  std::string call_id;
};

using GroupParts = std::vector<std::pair<std::string, int32_t>>;

struct GroupLookups {
  std::function<GroupUserInfo(const std::string& user)> user_info;
  std::function<std::optional<std::string>(const std::string& call_id)> user_by_call_id;
  std::function<std::optional<std::string>(const std::string& user)> endpoint_of;
  // The "SendPartsList" body of these (user, conference status) pairs.
  std::function<morvelta::MessageContainer(const GroupParts& parts)> parts_body;
  // Whether `user` owns a hot conference now (its presence), told as the room opens and ends.
  std::function<void(const std::string& user, bool owner)> hot_owner;
};

// What a call makes go out, in order.
struct GroupEffects {
  struct Message {
    std::string endpoint;
    std::string service;
    morvelta::MessageContainer body;
  };
  std::vector<Message> messages;
  // (conference, stream name) for the relay: declared before the messages go, forgotten after.
  std::vector<std::pair<std::string, std::string>> streams_opened;
  std::vector<std::pair<std::string, std::string>> streams_closed;
};

struct GroupRoomSpec {
  std::string name;
  std::string join_name;
  std::string password;
  int32_t type = 0;
  int32_t max_members = 0;  // as the create asked; bounded here
  bool attached = false;
  std::vector<uint8_t> owner_caps;
};

struct GroupSummary {
  std::string name;
  std::string join_name;
  std::string owner;
  int32_t type = 0;
  size_t max_members = 0;
  std::vector<std::string> members;  // in the order they came
  std::vector<std::string> streams;  // theirs
};

class GroupConference {
 public:
  explicit GroupConference(GroupLookups lookups) : lookups_(std::move(lookups)) {}

  // True when a room is called `name` or joined by it.
  bool Holds(const std::string& name) const;
  // Opens a room whose first member is its owner; false past the bound of rooms.
  bool Open(const GroupRoomSpec& spec, const GroupParty& owner, GroupEffects& effects);
  // The answer to a "Join".
  morvelta::MessageContainer Join(const GroupParty& from, const morvelta::MessageContainer& body,
                                  GroupEffects& effects);
  void ReqInvite(const GroupParty& from, const morvelta::MessageContainer& body,
                 GroupEffects& effects);
  // False when `body` is no invitation from a room's owner (a one-to-one one, then).
  bool Invite(const GroupParty& from, const morvelta::MessageContainer& body,
              GroupEffects& effects);
  // False when "Conference" names no room.
  bool Reject(const GroupParty& from, const morvelta::MessageContainer& body,
              GroupEffects& effects);
  void ConnectReceiver(const GroupParty& from, const morvelta::MessageContainer& body,
                       GroupEffects& effects);
  // A hang-up or delete of `conference` by `from`; false when it is no member of such a room.
  bool Leave(const GroupParty& from, const std::string& conference, GroupEffects& effects);
  // "Kick" (ignore false) or "Ignore" of `user` by the owner of `conference`.
  void Kick(const GroupParty& from, const std::string& conference, const std::string& user,
            bool ignore, GroupEffects& effects);
  void Ban(const GroupParty& from, const std::string& user, GroupEffects& effects);
  // The call a room rides on ended: the members but those at `told` hear it here.
  void Close(const std::string& conference, const std::vector<std::string>& told,
             GroupEffects& effects);
  // The rooms `endpoint` owns (not riding on calls) end: it creates anew.
  void CloseOwnedBy(const std::string& endpoint, GroupEffects& effects);
  // `endpoint` has left the broker: it leaves every room it is in, and those it owns end. The
  // effects say nothing to it.
  void Depart(const std::string& endpoint, GroupEffects& effects);

  // By name.
  std::vector<GroupSummary> Rooms() const;

 private:
  using Rooms_ = std::map<std::string, GroupRoom>;

  Rooms_::iterator FindLocked(const std::string& name);
  void AnnounceLocked(const GroupRoom& room, const GroupMember& newcomer, bool to_others,
                      GroupEffects& effects);
  void PartsLocked(const GroupRoom& room, GroupEffects& effects);
  void RemoveMemberLocked(GroupRoom& room, const std::string& user, GroupEffects& effects);
  // Ends the room: "ConferenceDeleted" to the members but those at `told`.
  Rooms_::iterator CloseLocked(Rooms_::iterator room, const std::vector<std::string>& told,
                               GroupEffects& effects);
  void RememberEndedLocked(const GroupRoom& room);
  // The user `who` names: a member's user name, else the user of that call id.
  std::string MemberNamedLocked(GroupRoom& room, const std::string& who) const;
  static void Push(GroupEffects& effects, const std::string& endpoint, const char* service,
                   morvelta::MessageContainer body);

  const GroupLookups lookups_;
  mutable std::mutex mutex_;
  Rooms_ rooms_;
  std::deque<std::string> ended_;
  uint64_t next_stream_ = 1;
};

}  // namespace kxbroker
