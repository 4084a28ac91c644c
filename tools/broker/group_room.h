#pragma once

// One group conference the broker holds: its names, password, type, owner, members in the
// order they came (the owner first), the join requests waiting for the owner, and the users the
// owner keeps out or does not hear. A plain value: GroupConference guards it.
//
// Threads: none of its own; the owner of the object (GroupConference, under its lock).

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace kxbroker {

// A member's announced media filter until it sets one: the program's participant flags for
// audio (0x100) and video (0x200), both on.
inline constexpr int32_t kDefaultMediaFilter = 0x300;

struct GroupMember {
  std::string user;
  std::string endpoint;
  // The name the relay knows the member's stream by within the conference.
  std::string stream;
  int32_t media_filter = kDefaultMediaFilter;
  std::vector<uint8_t> caps;
};

// A user who asked the owner for an invitation.
struct GroupRequest {
  std::string user;
  std::string endpoint;
  std::string call_id;
};

class GroupRoom {
 public:
  // Join requests and kept-out users a room holds at most; the oldest go first.
  static constexpr size_t kMaxRequests = 16;
  static constexpr size_t kMaxBarred = 64;

  std::string name;       // the conference name, "<name>@<broker>"
  std::string join_name;  // what a "Join" may name besides `name`; empty when nothing else
  std::string password;   // empty: any password is taken
  int32_t type = 0;
  size_t max_members = 0;
  // A room that rides on a one-to-one call (its creator and callee come through the call).
  bool attached = false;
  std::string owner_user;
  std::string owner_endpoint;
  std::vector<uint8_t> owner_caps;
  std::vector<GroupMember> members;
  std::vector<GroupRequest> requests;
  std::vector<std::string> barred;   // refused when they join
  std::vector<std::string> ignored;  // their requests are dropped

  bool Names(const std::string& text) const;
  bool IsOwner(const std::string& endpoint) const { return endpoint == owner_endpoint; }
  GroupMember* FindByUser(const std::string& user);
  GroupMember* FindByEndpoint(const std::string& endpoint);
  // Takes the member out; false when absent.
  bool RemoveMember(const std::string& user, GroupMember* removed);
  // Remembers (or refreshes) a request; the oldest goes past the bound.
  void AddRequest(GroupRequest request);
  // Takes out the request of the user named by `who` (user name or call id); false when none.
  bool TakeRequest(const std::string& who, GroupRequest* taken);
  // Adds `user` to a bounded list once.
  static void Remember(std::vector<std::string>& list, const std::string& user);
  static bool Holds(const std::vector<std::string>& list, const std::string& user);
};

}  // namespace kxbroker
