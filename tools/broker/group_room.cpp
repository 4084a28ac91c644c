/*
 * Keeps the lists behind one conference room: members, waiting join requests and bounded lists of
 * users. Lookups are linear scans, and the member pointers they return point into `members`, so
 * adding or removing a member can leave them dangling.
 */
#include "tools/broker/group_room.h"

#include <algorithm>

namespace kxbroker {

bool GroupRoom::Names(const std::string& text) const {
  // An empty `join_name` means there is no second name, so empty text must not match it.
  return !text.empty() && (text == name || text == join_name);
}

GroupMember* GroupRoom::FindByUser(const std::string& user) {
  for (GroupMember& member : members) {
    if (member.user == user) return &member;
  }
  return nullptr;
}

GroupMember* GroupRoom::FindByEndpoint(const std::string& endpoint) {
  for (GroupMember& member : members) {
    if (member.endpoint == endpoint) return &member;
  }
  return nullptr;
}

bool GroupRoom::RemoveMember(const std::string& user, GroupMember* removed) {
  const auto it = std::find_if(members.begin(), members.end(),
                               [&](const GroupMember& member) { return member.user == user; });
  if (it == members.end()) return false;
  if (removed != nullptr) *removed = std::move(*it);
  members.erase(it);
  return true;
}

void GroupRoom::AddRequest(GroupRequest request) {
  // Dropping the user's older request first keeps a repeat from costing someone else theirs: with
  // 16 held, a repeat leaves 15 and evicts nobody, while a new user's request pushes out the
  // oldest.
  std::erase_if(requests, [&](const GroupRequest& r) { return r.user == request.user; });
  if (requests.size() >= kMaxRequests) requests.erase(requests.begin());
  requests.push_back(std::move(request));
}

bool GroupRoom::TakeRequest(const std::string& who, GroupRequest* taken) {
  const auto it = std::find_if(requests.begin(), requests.end(), [&](const GroupRequest& r) {
    // An empty `who` would otherwise match a request that carries no call id.
    return !who.empty() && (r.user == who || r.call_id == who);
  });
  if (it == requests.end()) return false;
  if (taken != nullptr) *taken = std::move(*it);
  requests.erase(it);
  return true;
}

void GroupRoom::Remember(std::vector<std::string>& list, const std::string& user) {
  if (user.empty() || Holds(list, user)) return;
  if (list.size() >= kMaxBarred) list.erase(list.begin());
  list.push_back(user);
}

bool GroupRoom::Holds(const std::vector<std::string>& list, const std::string& user) {
  return std::find(list.begin(), list.end(), user) != list.end();
}

}  // namespace kxbroker
