#pragma once

// A session logged in as "alice" (CallTest) for the tests of group conferences: joining,
// invitations into a conference and requests to be invited, and the participants the broker
// announces, with helpers that deliver those messages and read back the events they posted.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "engine/session/group_messages.h"
#include "engine/session/peer_connection_table.h"
#include "tests/engine/session/call_fixture.h"

namespace morvelta::testing {

inline constexpr char kRoom[] = "room@TEST:1";
inline constexpr char kRoomName[] = "@c_room";
inline constexpr char kRoomPassword[] = "pw";
inline constexpr char kOwner[] = "olga";

class GroupTest : public CallTest {
 protected:
  // The broker's "Join" answer about the room.
  void JoinAnswer(int32_t result, const std::string& user = kOwner) {
    FromBroker({{kKeyMethod, std::string(kMethodJoin)},
                {kKeyResult, result},
                {kKeyConference, std::string(kRoom)},
                {kKeyUserName, user},
                {kKeyDisplayName, std::string("Olga")}});
  }
  // Alice joined olga's room ("Call" [3, ...]) and its media connected.
  void Joined() {
    ASSERT_EQ(session_->PlaceCall(kCallMultiJoin, kRoomName, kRoomPassword), 0);
    JoinAnswer(kJoinResultJoined);
    ASSERT_TRUE(Word() & KXS_CONFERENCE);
    Clear();
  }
  // Alice created the room ("Call" [11, ...]) and the broker let her in.
  void Owner() {
    ASSERT_EQ(session_->PlaceCall(kCallHotCreate, kRoomName, kRoomPassword), 0);
    FromBroker({{kKeyMethod, std::string(kMethodConferenceCreated)},
                {kKeyResult, 1},
                {kKeyName, std::string(kRoom)}});
    JoinAnswer(kJoinResultJoined, kAlice);
    ASSERT_TRUE(Word() & KXS_CONFERENCE);
    Clear();
  }
  // A "ReceiverConnected" with these entries after its "Method".
  void Announce(const std::vector<BodyEntry>& entries) {
    std::vector<BodyEntry> body = {{kKeyMethod, std::string(kMethodReceiverConnected)}};
    body.insert(body.end(), entries.begin(), entries.end());
    FromBroker(body);
  }
  // A participant whose stream comes through the broker; its event id.
  int32_t NewParticipant(const std::string& user, int32_t filter = 7) {
    Announce({{kKeyResult, kParticipantNew},
              {kKeyUserName, user},
              {kKeyName, "strm-" + user},
              {kKeyType, kPeerTypeBroker},
              {kKeyMediaFilter, filter}});
    return LastEventId();
  }
  int32_t Changed(const std::string& user, int32_t filter) {
    Announce({{kKeyResult, kParticipantChanged}, {kKeyUserName, user}, {kKeyMediaFilter, filter}});
    return LastEventId();
  }
  int32_t Left(const std::string& user) {
    Announce({{kKeyResult, kParticipantLeft}, {kKeyUserName, user}});
    return LastEventId();
  }
  // The lParam of the newest WM_KX_EVENT (-1 without one).
  int32_t LastEventId() const {
    const auto posts = host_.Posts();
    for (auto it = posts.rbegin(); it != posts.rend(); ++it) {
      if (it->msg == WM_KX_EVENT) return static_cast<int32_t>(it->lparam);
    }
    return -1;
  }
  // The WM_KX_EVENT posts as (code, lParam).
  std::vector<std::pair<uint32_t, intptr_t>> Events() const {
    std::vector<std::pair<uint32_t, intptr_t>> events;
    for (const auto& post : host_.Posts()) {
      if (post.msg == WM_KX_EVENT) events.emplace_back(post.wparam & 0xFFFF, post.lparam);
    }
    return events;
  }
  struct Taken {
    int result = 0;
    std::string name;
    std::unique_ptr<ReceiveChannel> channel;
    uint32_t filter = 0;
  };
  Taken Take(int32_t id) {
    Taken taken;
    taken.name = "stale";
    taken.result = session_->GetReceiverState(id, &taken.name, &taken.channel, &taken.filter);
    return taken;
  }
  PeerConnectionTable& Peers() { return session_->slot(kOwnCallSlot).peers; }
};

}  // namespace morvelta::testing
