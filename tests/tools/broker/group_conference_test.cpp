// The broker's group rooms alone (no broker process): the bounds of rooms held, members per
// room, requests waiting for an owner and ended names remembered, and a departed client's
// rooms.

#include "tools/broker/group_conference.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tools/broker/group_bodies.h"

namespace kxbroker::test {
namespace {

using morvelta::MessageContainer;

GroupLookups Lookups() {
  GroupLookups lookups;
  lookups.user_info = [](const std::string& user) { return GroupUserInfo{user, user + "-id"}; };
  lookups.user_by_call_id = [](const std::string& call_id) -> std::optional<std::string> {
    if (call_id.size() <= 3 || call_id.substr(call_id.size() - 3) != "-id") return std::nullopt;
    return call_id.substr(0, call_id.size() - 3);
  };
  lookups.endpoint_of = [](const std::string& user) -> std::optional<std::string> {
    return "ep-" + user;
  };
  lookups.parts_body = [](const GroupParts&) { return MessageContainer(); };
  return lookups;
}

GroupParty Party(const std::string& user) { return GroupParty{"ep-" + user, user}; }

GroupRoomSpec Spec(const std::string& name, int32_t type = 5, int32_t max = 6) {
  return GroupRoomSpec{name, "", "", type, max, false, {}};
}

int32_t JoinResult(GroupConference& groups, const std::string& user, const std::string& name) {
  MessageContainer body;
  body.AddString("Name", name.c_str());
  GroupEffects effects;
  int32_t result = -1;
  groups.Join(Party(user), body, effects).GetInt("Result", result);
  return result;
}

TEST(GroupConferenceTest, MembersPerRoomAreBounded) {
  struct Case {
    int32_t asked;
    size_t held;
  };
  const Case cases[] = {{1, 1},
                        {6, 6},
                        {0, kDefaultGroupMembers},
                        {-3, kDefaultGroupMembers},
                        {1000000, kMaxGroupMembers}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.asked);
    GroupConference groups(Lookups());
    GroupEffects effects;
    ASSERT_TRUE(groups.Open(Spec("r@B", 5, c.asked), Party("owner"), effects));
    EXPECT_EQ(groups.Rooms().at(0).max_members, c.held);
    for (size_t i = 1; i < c.held; ++i) {
      EXPECT_EQ(JoinResult(groups, "u" + std::to_string(i), "r@B"), kJoinJoined) << i;
    }
    EXPECT_EQ(JoinResult(groups, "late", "r@B"), kJoinFull);
  }
}

TEST(GroupConferenceTest, RoomsRequestsAndEndedNamesAreBounded) {
  GroupConference groups(Lookups());
  GroupEffects effects;
  for (size_t i = 0; i < kMaxGroupRooms; ++i) {
    ASSERT_TRUE(
        groups.Open(Spec("r" + std::to_string(i) + "@B"), Party("o" + std::to_string(i)), effects));
  }
  EXPECT_FALSE(groups.Open(Spec("one-more@B"), Party("late"), effects));
  EXPECT_EQ(groups.Rooms().size(), kMaxGroupRooms);

  // The oldest request goes past the bound: the owner's refusal of it reaches nobody.
  for (size_t i = 0; i <= GroupRoom::kMaxRequests; ++i) {
    MessageContainer ask;
    ask.AddString("CallId", "o0-id");
    GroupEffects asked;
    groups.ReqInvite(Party("q" + std::to_string(i)), ask, asked);
    ASSERT_EQ(asked.messages.size(), 1u);
    EXPECT_EQ(asked.messages[0].endpoint, "ep-o0");
  }
  for (const auto& [who, heard] : {std::pair{"q0", false}, std::pair{"q1", true}}) {
    MessageContainer refusal;
    refusal.AddString("Conference", "r0@B");
    refusal.AddString("Name", who);
    GroupEffects refused;
    EXPECT_TRUE(groups.Reject(Party("o0"), refusal, refused));
    EXPECT_EQ(refused.messages.size(), heard ? 1u : 0u) << who;
  }

  // Every room ends; the names of the last ones answer "ended", the first ones are forgotten.
  for (size_t i = 0; i < kMaxGroupRooms; ++i) {
    EXPECT_TRUE(
        groups.Leave(Party("o" + std::to_string(i)), "r" + std::to_string(i) + "@B", effects));
  }
  for (size_t i = 0; i < kMaxGroupRooms; ++i) {
    ASSERT_TRUE(groups.Open(Spec("s" + std::to_string(i) + "@B"), Party("p"), effects));
    groups.CloseOwnedBy("ep-p", effects);
  }
  EXPECT_TRUE(groups.Rooms().empty());
  EXPECT_EQ(JoinResult(groups, "u", "r0@B"), kJoinNotFound);
  EXPECT_EQ(JoinResult(groups, "u", "s0@B"), kJoinEnded);
  EXPECT_EQ(JoinResult(groups, "u", "s255@B"), kJoinEnded);
}

// A client that has left: it leaves the rooms it is in as by its leave, the rooms it owns end
// for the others, and nothing is addressed to it.
TEST(GroupConferenceTest, ADepartedClientLeavesItsRooms) {
  GroupConference groups(Lookups());
  GroupEffects effects;
  ASSERT_TRUE(groups.Open(Spec("r@B"), Party("owner"), effects));
  ASSERT_TRUE(groups.Open(Spec("own@B"), Party("gone"), effects));
  for (const char* user : {"gone", "stays"}) {
    ASSERT_EQ(JoinResult(groups, user, "r@B"), kJoinJoined) << user;
  }
  ASSERT_EQ(JoinResult(groups, "stays", "own@B"), kJoinJoined);

  effects = {};
  groups.Depart("ep-gone", effects);
  const std::vector<GroupSummary> rooms = groups.Rooms();
  ASSERT_EQ(rooms.size(), 1u);
  EXPECT_EQ(rooms[0].name, "r@B");
  EXPECT_EQ(rooms[0].members, (std::vector<std::string>{"owner", "stays"}));
  EXPECT_FALSE(effects.messages.empty());
  for (const GroupEffects::Message& message : effects.messages) {
    EXPECT_NE(message.endpoint, "ep-gone");
  }
  // The member of the ended room heard of its end.
  EXPECT_TRUE(std::any_of(effects.messages.begin(), effects.messages.end(), [](const auto& m) {
    const char* method = m.body.GetString("Method");
    return m.endpoint == "ep-stays" && method != nullptr &&
           std::string(method) == "ConferenceDeleted";
  }));

  // The owner's departure ends its room.
  effects = {};
  groups.Depart("ep-owner", effects);
  EXPECT_TRUE(groups.Rooms().empty());
}

}  // namespace
}  // namespace kxbroker::test
