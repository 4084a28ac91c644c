// The broker's group conference bodies against the golden vectors of tests/vectors/group_ref.py,
// both ways and without a broker process: each body the broker builds equals its vector byte
// for byte, and each client body it reads (the vectors of what a client sends) gives the rooms
// the fields it carries. The users are the script's: olga owns room@TEST:1 ("@c_room", "pw").

#include "tools/broker/group_bodies.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/message/message_container.h"
#include "tests/engine/core/message/container_test_support.h"
#include "tests/support/broker/users_file.h"
#include "tools/broker/group_conference.h"
#include "tools/broker/login_control.h"
#include "tools/broker/presence_service.h"
#include "tools/broker/user_directory.h"

namespace kxbroker::test {
namespace {

using morvelta::MessageContainer;

constexpr char kConference[] = "room@TEST:1";
constexpr char kJoinName[] = "@c_room";
constexpr char kPassword[] = "pw";
const std::vector<kx::testing::TestUser> kUsers = kx::testing::CallableTestUsers(
    {{"olga", "Olga"}, {"alice", "Alice"}, {"bob", "Bob"}, {"quentin", "Quentin"}, {"q", "Q"}}, 1);

std::string VectorPath(const std::string& folder, const std::string& name,
                       const std::string& suffix) {
  return morvelta::test::SourceDir() + "/tests/vectors/" + folder + "/" + name + suffix;
}

std::vector<uint8_t> Vector(const std::string& name, const std::string& folder = "group") {
  const std::vector<std::string> lines =
      morvelta::test::ReadLines(VectorPath(folder, name, ".hex"));
  return lines.size() == 1 ? morvelta::test::FromHex(lines[0]) : std::vector<uint8_t>{};
}

MessageContainer VectorBody(const std::string& name) {
  MessageContainer body;
  EXPECT_TRUE(body.Deserialize(Vector(name))) << name;
  return body;
}

std::vector<uint8_t> Bytes(const MessageContainer& body) {
  std::vector<uint8_t> bytes;
  EXPECT_TRUE(body.Serialize(bytes));
  return bytes;
}

// Entry lines first, so that a failure names the key; then the bytes.
void ExpectVector(const MessageContainer& built, const std::string& name,
                  const std::string& folder = "group") {
  SCOPED_TRACE(folder + "/" + name);
  const std::vector<uint8_t> golden = Vector(name, folder);
  ASSERT_FALSE(golden.empty()) << "no vector";
  morvelta::test::ExpectEntriesBothWays(VectorPath(folder, name, ".entries"), golden);
  MessageContainer read;
  ASSERT_TRUE(read.Deserialize(golden));
  EXPECT_EQ(morvelta::test::EntryLines(built), morvelta::test::EntryLines(read));
  EXPECT_EQ(Bytes(built), golden);
}

std::string Hex(const std::string& text) {
  return morvelta::test::ToHex(std::vector<uint8_t>(text.begin(), text.end()));
}

std::vector<uint8_t> VectorCaps() {
  uint32_t length = 0;
  MessageContainer body = VectorBody("join_joined");
  const uint8_t* caps = body.GetBinary("ClientCaps", length);
  return caps != nullptr ? std::vector<uint8_t>(caps, caps + length) : std::vector<uint8_t>{};
}

TEST(GroupBodiesTest, WhatTheBrokerBuildsIsTheVector) {
  const std::vector<uint8_t> caps = VectorCaps();
  ASSERT_FALSE(caps.empty());
  ExpectVector(JoinedBody(kConference, "olga", "Olga", caps), "join_joined");
  ExpectVector(JoinedBody(kConference, "alice", "Alice", caps), "join_owner");
  ExpectVector(JoinRefusedBody(kJoinBadPassword), "join_refused");
  ExpectVector(ReqInviteBody("quentin-callid", "Quentin", caps), "reqinvite_in");

  InviteToMultiFields invite;
  invite.conference = kConference;
  invite.owner = "olga";
  invite.join_name = kJoinName;
  invite.password = kPassword;
  invite.display = "Olga";
  invite.owner_call_id = "olga-callid";
  invite.owner_endpoint = "olga-endpoint";
  invite.caps = caps;
  ExpectVector(InviteToMultiBody(invite), "invite_to_multi");

  GroupMember bob;
  bob.user = "bob";
  bob.stream = "strm-bob";
  bob.caps = caps;
  ExpectVector(ReceiverNewBody(bob), "receiver_connected_default");
  bob.media_filter = 7;
  ExpectVector(ReceiverNewBody(bob), "receiver_connected_relayed");
  ExpectVector(ReceiverChangedBody("bob", 1), "receiver_connected_changed");
  ExpectVector(ReceiverLeftBody("bob"), "receiver_connected_left");
  ExpectVector(RequestRejectedBody(kConference, "olga-callid", 0), "reject_request_in");
  ExpectVector(ConferenceDeletedBody("c17@TEST:1"), "conference_deleted", "conference");
}

TEST(GroupBodiesTest, ThePartsListMarksTheOwnerAndCarriesPresence) {
  UserDirectory users;
  std::string error;
  ASSERT_TRUE(users.Parse(kx::testing::TestUsersJson(kUsers), error)) << error;
  LoginControl logins;
  logins.NoteLoggedIn("ep-olga", "olga", false);
  logins.NoteLoggedIn("ep-bob", "bob", false);
  logins.SetHotOwner("olga", true);
  MessageContainer body;
  ASSERT_TRUE(BuildPartsListBody({{"olga", 2}, {"bob", 1}}, users, logins, body));
  ExpectVector(body, "send_parts_list_owner");
}

// A room of olga's as the script has it, with the users of kUsers at "ep-<user>" (olga's at
// "olga-endpoint") and the parts lists built as the broker builds them.
class GroupRoomVectorsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(users_.Parse(kx::testing::TestUsersJson(kUsers), error)) << error;
    for (const BrokerUser& user : users_.All())
      logins_.NoteLoggedIn(EndpointOf(user.name), user.name, false);
    GroupEffects effects;
    ASSERT_TRUE(
        groups_.Open(GroupRoomSpec{kConference, kJoinName, kPassword, 5, 6, false, VectorCaps()},
                     Party("olga"), effects));
  }

  static std::string EndpointOf(const std::string& user) {
    return user == "olga" ? "olga-endpoint" : "ep-" + user;
  }
  static GroupParty Party(const std::string& user) { return GroupParty{EndpointOf(user), user}; }

  GroupLookups Lookups() {
    GroupLookups lookups;
    lookups.user_info = [this](const std::string& user) {
      const std::optional<BrokerUser> found = users_.Find(user);
      return found ? GroupUserInfo{found->display, found->call_id} : GroupUserInfo{};
    };
    lookups.user_by_call_id = [this](const std::string& call_id) -> std::optional<std::string> {
      const std::optional<BrokerUser> found = users_.FindByCallId(call_id);
      return found ? std::optional<std::string>(found->name) : std::nullopt;
    };
    lookups.endpoint_of = [this](const std::string& user) { return logins_.EndpointOf(user); };
    lookups.parts_body = [this](const GroupParts& parts) {
      MessageContainer body;
      EXPECT_TRUE(BuildPartsListBody(parts, users_, logins_, body));
      return body;
    };
    lookups.hot_owner = [this](const std::string& user, bool owner) {
      logins_.SetHotOwner(user, owner);
    };
    return lookups;
  }

  // The bodies that go to `endpoint`, by method.
  static std::multimap<std::string, MessageContainer> To(const GroupEffects& effects,
                                                         const std::string& endpoint) {
    std::multimap<std::string, MessageContainer> out;
    for (const GroupEffects::Message& message : effects.messages) {
      if (message.endpoint != endpoint) continue;
      MessageContainer body = message.body;
      const char* method = body.GetString("Method");
      out.emplace(method != nullptr ? method : "", body);
    }
    return out;
  }

  UserDirectory users_;
  LoginControl logins_;
  GroupConference groups_{Lookups()};
};

TEST_F(GroupRoomVectorsTest, AJoinOfTheVectorEntersWithItsCapabilities) {
  // bob sends alice's "Join" (the broker takes the user from the login, not the body).
  GroupEffects effects;
  const MessageContainer answer = groups_.Join(Party("bob"), VectorBody("join_out"), effects);
  ExpectVector(answer, "join_joined");
  const auto to_olga = To(effects, "olga-endpoint");
  ASSERT_EQ(to_olga.count("ReceiverConnected"), 1u);
  // Bob is announced with the stream name the broker gave him; with the vector's name it is the
  // vector of a participant that set no filter.
  MessageContainer announced = to_olga.find("ReceiverConnected")->second;
  const char* stream = announced.GetString("Name");
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(effects.streams_opened,
            (std::vector<std::pair<std::string, std::string>>{{kConference, stream}}));
  GroupMember as_vector;
  as_vector.user = "bob";
  as_vector.stream = "strm-bob";
  as_vector.caps = VectorCaps();
  uint32_t length = 0;
  const uint8_t* caps = announced.GetBinary("ClientCaps", length);
  ASSERT_NE(caps, nullptr);
  EXPECT_EQ(std::vector<uint8_t>(caps, caps + length), as_vector.caps);
  int32_t filter = 0;
  EXPECT_TRUE(announced.GetInt("MediaFiltr", filter));
  EXPECT_EQ(filter, kDefaultMediaFilter);
  ExpectVector(ReceiverNewBody(as_vector), "receiver_connected_default");
  // Both hear the list, olga as its hot owner.
  for (const char* endpoint : {"olga-endpoint", "ep-bob"}) {
    const auto to = To(effects, endpoint);
    ASSERT_EQ(to.count("SendPartsList"), 1u) << endpoint;
    ExpectVector(to.find("SendPartsList")->second, "send_parts_list_owner");
  }

  // The same body with another password is refused as the vector has it.
  const std::string password_key = "string " + Hex("Password") + " ";
  MessageContainer wrong;
  for (std::string line : morvelta::test::EntryLines(VectorBody("join_out"))) {
    if (line.rfind(password_key, 0) == 0) line = password_key + Hex("nope");
    ASSERT_TRUE(morvelta::test::AddEntryLine(wrong, line)) << line;
  }
  GroupEffects refused;
  ExpectVector(groups_.Join(Party("q"), wrong, refused), "join_refused");
  EXPECT_TRUE(refused.messages.empty());
}

TEST_F(GroupRoomVectorsTest, ARequestAndTheOwnersAnswersAreTheVectors) {
  // quentin sends the vector's request to olga: olga hears the vector of his.
  GroupEffects asked;
  groups_.ReqInvite(Party("quentin"), VectorBody("reqinvite_out"), asked);
  ASSERT_EQ(asked.messages.size(), 1u);
  EXPECT_EQ(asked.messages[0].endpoint, "olga-endpoint");
  EXPECT_EQ(asked.messages[0].service, kMultiConferenceServiceName);
  ExpectVector(asked.messages[0].body, "reqinvite_in");

  // olga refuses it: quentin hears the vector of a refused request.
  MessageContainer refusal;
  refusal.AddString("Method", "Reject");
  refusal.AddString("Conference", kConference);
  refusal.AddString("Name", "quentin-callid");
  refusal.AddString("UserName", "olga");
  GroupEffects refused;
  EXPECT_TRUE(groups_.Reject(Party("olga"), refusal, refused));
  ASSERT_EQ(refused.messages.size(), 1u);
  EXPECT_EQ(refused.messages[0].endpoint, "ep-quentin");
  ExpectVector(refused.messages[0].body, "reject_request_in");

  // olga's group invitation of the vector (q-callid) reaches q as the vector's "InviteToMulti".
  GroupEffects invited;
  EXPECT_TRUE(groups_.Invite(Party("olga"), VectorBody("group_invite_out"), invited));
  ASSERT_EQ(invited.messages.size(), 1u);
  EXPECT_EQ(invited.messages[0].endpoint, "ep-q");
  ExpectVector(invited.messages[0].body, "invite_to_multi");
}

TEST_F(GroupRoomVectorsTest, AFilterOfTheVectorIsConfirmedToItsSenderAlone) {
  GroupEffects effects;
  groups_.Join(Party("bob"), VectorBody("join_out"), effects);
  groups_.Join(Party("alice"), VectorBody("join_out"), effects);
  // alice's filter of the vector (3) for bob's media: alice alone hears it, as bob's change.
  GroupEffects changed;
  groups_.ConnectReceiver(Party("alice"), VectorBody("connect_receiver_out"), changed);
  ASSERT_EQ(changed.messages.size(), 1u);
  EXPECT_EQ(changed.messages[0].endpoint, "ep-alice");
  EXPECT_EQ(changed.messages[0].service, kMultiConferenceServiceName);
  EXPECT_EQ(morvelta::test::EntryLines(changed.messages[0].body),
            morvelta::test::EntryLines(ReceiverChangedBody("bob", 3)));
  // Which is the vector's changed announcement with filter 3 for its 1.
  ExpectVector(ReceiverChangedBody("bob", 1), "receiver_connected_changed");

  // A participant who is no member of alice's room, and a sender who is none: nothing.
  for (const auto& [sender, participant] :
       {std::pair{"alice", "nobody"}, std::pair{"alice", "quentin"}, std::pair{"quentin", "bob"}}) {
    SCOPED_TRACE(std::string(sender) + " for " + participant);
    MessageContainer renamed;
    renamed.AddString("Method", "ConnectReceiver");
    renamed.AddString("Name", participant);
    renamed.AddString("UserName", sender);
    renamed.AddInt("MediaFiltr", 3);
    GroupEffects none;
    groups_.ConnectReceiver(Party(sender), renamed, none);
    EXPECT_TRUE(none.messages.empty());
  }
}

}  // namespace
}  // namespace kxbroker::test
