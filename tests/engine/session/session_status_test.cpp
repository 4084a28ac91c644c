// The session's status reports: what a time-out does with the link, the broker list and the
// word; the chat and command posts; the link going up and down.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/core/config/config_values.h"
#include "engine/session/session_constants.h"
#include "engine/session/session_results.h"
#include "engine/session/temporary_name.h"
#include "tests/engine/session/session_fixture.h"

namespace morvelta::testing {
namespace {

constexpr uint32_t kNothingPosted = 0;

class SessionStatusTest : public SessionTest {
 protected:
  // `count` brokers TEST:1 .. TEST:count, the first the newest; the session connected to
  // TEST:1 and online (its status check answered).
  void ConnectOnline(int count) {
    for (int n = count + 1; n <= 3; ++n) {
      const std::string name = "TEST:" + std::to_string(n);
      EndpointList::DeleteServerEndpoints(name.c_str(), ConfigKey::kCurrentUser);
    }
    for (int n = 1; n <= count; ++n) {
      AddBroker("TEST:" + std::to_string(n), static_cast<uint16_t>(6000 + n), 1000 - n);
    }
    MakeSession();
    ASSERT_EQ(SwitchTo("TEST:1"), 0);
    DeliverLoginAnswer({{kKeyResult, kLoginResultNotLoggedIn}});
    ASSERT_EQ(session_->status_word(), static_cast<uint32_t>(KXS_ONLINE | KXE_LOGIN_STATE));
    host_.Clear();
    transport_.Clear();
  }

  // A returned status check (it counts as lost), or with `count` 0 a returned ping.
  void ReturnChecks(int count) {
    if (count == 0) {
      Deliver(kMsgPing, kEnvelopeKindReturned, Body({{kKeyMethod, std::string(kMethodPing)}}),
              kServicePing, session_->endpoint_name());
    }
    for (int i = 0; i < count; ++i) {
      auto returned = MakeEnvelope(kEnvelopeKindReturned, session_->endpoint_name(),
                                   session_->server().home_broker, kServiceLogin,
                                   Body({{kKeyMethod, std::string(kMethodCheckUserLoginStatus)}}));
      session_->Dispatch(kMsgLogin, returned->view);
    }
  }

  uint32_t LastPosted() const {
    const std::vector<uint32_t> words = host_.Words();
    return words.empty() ? kNothingPosted : words.back();
  }
};

// The time-out step: what the transport knows of the home broker's last connect, and how many
// status checks came back undelivered, decide between a refused link, a fresh name, a count
// and the move to the next broker.
TEST_F(SessionStatusTest, TimeoutTable) {
  struct Case {
    const char* name;
    uint8_t failure;
    int returned_checks;
    int brokers;
    uint32_t last_post;  // the word of the last WM_KX_EVENT, or none
    uint32_t word;
    const char* home;
    int servers_tried;
    int lost_checks;
    int no_answer;
    int reconnects;
  };
  const Case cases[] = {
      {"no failure, nothing lost", 0, 0, 1, kNothingPosted, KXS_ONLINE | kResultAlive, "TEST:1", 0,
       0, 1, 0},
      {"no failure, one lost", 0, 1, 3, kNothingPosted, KXS_ONLINE | kResultAlive, "TEST:1", 0, 1,
       1, 0},
      {"no failure, two lost, three brokers", 0, 2, 3, KXE_NEXT_SERVER, KXE_NEXT_SERVER, "TEST:2",
       1, 0, 2, 0},
      {"no failure, two lost, one broker", 0, 2, 1, KXE_NO_SERVER, KXE_NO_SERVER, "TEST:1", 1, 0, 2,
       0},
      {"refused", 2, 0, 1, KXE_CONNECT_REFUSED, KXE_CONNECT_REFUSED, "TEST:1", 0, 0, 0, 0},
      {"refused, two lost", 2, 2, 3, KXE_CONNECT_REFUSED, KXE_CONNECT_REFUSED, "TEST:1", 0, 2, 0,
       0},
      {"name refused", 3, 0, 1, KXE_TIMEOUT, KXE_TIMEOUT, "TEST:1", 0, 0, 2, 1},
      {"name refused, one lost", 3, 1, 3, KXE_TIMEOUT, KXE_TIMEOUT, "TEST:1", 0, 1, 2, 1},
      {"try again", 4, 0, 3, kNothingPosted, kResultAlive, "TEST:1", 0, 0, 1, 0},
      {"try again, one lost", 4, 1, 1, kNothingPosted, kResultAlive, "TEST:1", 0, 1, 1, 0},
      {"try again, two lost", 4, 2, 3, KXE_NEXT_SERVER, KXE_NEXT_SERVER, "TEST:2", 1, 0, 2, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    session_.reset();
    ConnectOnline(c.brokers);
    const std::string old_name = session_->endpoint_name();
    const int starts = transport_.StartCount();
    transport_.SetConnectFailure("TEST:1", c.failure);

    ReturnChecks(c.returned_checks);

    EXPECT_EQ(LastPosted(), c.last_post);
    EXPECT_EQ(session_->status_word(), c.word);
    EXPECT_EQ(session_->server().home_broker, c.home);
    EXPECT_EQ(session_->servers_tried(), c.servers_tried);
    EXPECT_EQ(session_->lost_status_checks(), c.lost_checks);
    EXPECT_EQ(session_->no_answer_count(), c.no_answer);
    EXPECT_EQ(transport_.StartCount() - starts, c.reconnects);
    if (c.reconnects != 0) {
      // A fresh temporary name, stored, and the connect's own report before the time-out's.
      EXPECT_NE(session_->endpoint_name(), old_name);
      EXPECT_TRUE(IsTemporaryName(session_->endpoint_name()));
      EXPECT_EQ(ReadText("Current configuration\\Servers\\TEST", "Endpoint"),
                session_->endpoint_name());
      EXPECT_EQ(transport_.OwnName(), session_->endpoint_name());
      const std::vector<uint32_t> words = host_.Words();
      ASSERT_GE(words.size(), 2u);
      EXPECT_EQ(words[words.size() - 2], static_cast<uint32_t>(KXE_NOANSWER));
    }
    transport_.SetConnectFailure("TEST:1", 0);
  }
}

// After the move to the next broker, the next status check goes there, and once that broker
// answers it is stored as the home broker and the others are dropped.
TEST_F(SessionStatusTest, NextBrokerBecomesHomeWhenItAnswers) {
  ConnectOnline(3);
  ReturnChecks(2);
  ASSERT_EQ(session_->server().home_broker, "TEST:2");
  session_->CheckUserLoginStatus();
  const auto checks = transport_.SentWithMethod(kMethodCheckUserLoginStatus);
  ASSERT_FALSE(checks.empty());
  EXPECT_EQ(checks.back().destination, "TEST:2");
  EXPECT_EQ(transport_.DefaultRoute(), "TEST:2");

  DeliverLoginAnswer({{kKeyResult, kLoginResultNotLoggedIn}});
  EXPECT_EQ(session_->status_word(), static_cast<uint32_t>(KXS_ONLINE | KXE_LOGIN_STATE));
  EXPECT_EQ(ReadText("Current configuration\\Servers\\TEST", "HomeBroker"), "TEST:2");
  EXPECT_EQ(transport_.Dropped(), (std::vector<std::string>{"TEST:1", "TEST:3"}));
  EXPECT_EQ(session_->servers_tried(), 0);
}

TEST_F(SessionStatusTest, InternalCodeAfterANoAnswerRaisesTheLinkSilently) {
  ConnectOnline(1);
  session_->PostStatus(KXE_NOANSWER, 0);
  EXPECT_EQ(session_->no_answer_count(), 1);
  EXPECT_EQ(LastPosted(), static_cast<uint32_t>(KXS_ONLINE | KXE_NOANSWER));
  host_.Clear();
  session_->PostStatus(kResultConferenceNoNews, 0);
  EXPECT_EQ(session_->no_answer_count(), 0);
  EXPECT_EQ(session_->status_word(), static_cast<uint32_t>(KXS_ONLINE | kResultConferenceNoNews));
  EXPECT_TRUE(host_.Posts().empty());
}

TEST_F(SessionStatusTest, SecondNoAnswerInARowIsPostedWithTheLinkDown) {
  ConnectOnline(1);
  session_->PostStatus(KXE_NOANSWER, 0);
  session_->PostStatus(KXE_NOANSWER, 0);
  EXPECT_EQ(host_.Words(), (std::vector<uint32_t>{KXS_ONLINE | KXE_NOANSWER, KXE_NOANSWER}));
}

// A queued chat text or command is posted with its flag and the newest id, without the code;
// the news that came with it is posted by the next report.
TEST_F(SessionStatusTest, ChatAndCommandPostsWinAndCarryTheNewestId) {
  struct Case {
    const char* name;
    uint32_t flags;
    uint32_t mask;
    uint32_t flag;
  };
  const Case cases[] = {
      {"chat", KXS_CHAT | KXS_INVITEPENDING | KXS_JOINREQUEST, 0x0FBF0000, KXS_CHAT},
      {"command", KXS_COMMAND | KXS_CONFERENCE, 0x0F7F0000, KXS_COMMAND},
      {"both: chat first", KXS_CHAT | KXS_COMMAND, 0x0FBF0000, KXS_CHAT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    session_.reset();
    ConnectOnline(1);
    session_->set_newest_chat_id(41);
    session_->set_newest_command_id(97);
    session_->RaiseFlags(c.flags);
    const uint32_t before = session_->status_word();
    session_->PostStatus(KXE_LOGIN_STATE, 5);
    const std::vector<RecordingHost::Post> posts = host_.Posts();
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0].wparam, ((before & ~0xFFFFu) & c.mask) | c.flag);
    EXPECT_EQ(posts[0].lparam, c.flag == KXS_CHAT ? 41 : 97);
    EXPECT_EQ(session_->status_word() & c.flag, 0u);

    host_.Clear();
    session_->PostStatus(KXE_LOGIN_STATE, 5);
    const std::vector<RecordingHost::Post> next = host_.Posts();
    ASSERT_EQ(next.size(), 1u);
    if ((c.flags & KXS_CHAT) && (c.flags & KXS_COMMAND)) {
      EXPECT_EQ(next[0].wparam & KXS_COMMAND, static_cast<uintptr_t>(KXS_COMMAND));
    } else {
      EXPECT_EQ(next[0].wparam, session_->status_word());
      EXPECT_EQ(next[0].wparam & 0xFFFF, static_cast<uintptr_t>(KXE_LOGIN_STATE));
      EXPECT_EQ(next[0].lparam, 5);
    }
  }
}

TEST_F(SessionStatusTest, LinkUpStoresTheHomeBrokerDropsTheOthersAndNamesTheBrokers) {
  ConnectOnline(3);
  EXPECT_EQ(ReadText("Current configuration\\Servers\\TEST", "HomeBroker"), "TEST:1");
  EXPECT_EQ(transport_.BrokerNames(), (std::vector<std::string>{"TEST:1", "TEST:2", "TEST:3"}));

  // Raised again while online: nothing is stored or dropped again.
  session_->PostStatus(kResultAlive, 0);
  EXPECT_TRUE(transport_.Dropped().empty());

  // A conference held in a slot adds its broker to the names the transport knows once the
  // user took it (its name alone makes no broker).
  session_->slot(kOwnCallSlot).conference_name = "meeting@CONF:7";
  session_->UpdateBrokerNames(false);
  EXPECT_EQ(transport_.BrokerNames(), (std::vector<std::string>{"TEST:1", "TEST:2", "TEST:3"}));
  session_->slot(kOwnCallSlot).trusted_broker = "CONF:7";
  session_->UpdateBrokerNames(false);
  EXPECT_EQ(transport_.BrokerNames(),
            (std::vector<std::string>{"TEST:1", "TEST:2", "TEST:3", "CONF:7"}));
  session_->PostStatus(KXE_NOANSWER, 0);
  session_->PostStatus(KXE_NOANSWER, 0);  // the link goes down; the slot is cleared
  EXPECT_EQ(transport_.BrokerNames(), (std::vector<std::string>{"TEST:1", "TEST:2", "TEST:3"}));

  transport_.Clear();
  session_->PostStatus(kResultAlive, 0);
  EXPECT_EQ(transport_.Dropped(), (std::vector<std::string>{"TEST:2", "TEST:3"}));
  EXPECT_EQ(session_->status_word() & KXS_ONLINE, static_cast<uint32_t>(KXS_ONLINE));
}

// The peers' endpoint names go too: a former peer speaks no more.
TEST_F(SessionStatusTest, LinkDownClearsEverySlot) {
  ConnectOnline(1);
  for (std::size_t i = 0; i < kConferenceSlots; ++i) {
    ConferenceRecord& slot = session_->slot(i);
    slot.conference_name = "room@TEST:1";
    slot.endpoint_name = "peer-" + std::to_string(i);
    slot.user_name = "bob";
    slot.display_name = "Bob";
    slot.call_id = "bob-1";
    slot.join_name = "room";
    slot.join_password = "secret";
    slot.kind = 3;
    slot.connection_mode = 1;
    slot.state = 2;
    slot.need_connect_info = true;
    slot.endpoints.resize(2);
    slot.caps.set_video_send(0);
  }
  session_->SetLinkState(false);
  EXPECT_EQ(session_->status_word(), 0u);
  EXPECT_FALSE(session_->login_answered());
  for (std::size_t i = 0; i < kConferenceSlots; ++i) {
    SCOPED_TRACE(i);
    ConferenceRecord& slot = session_->slot(i);
    EXPECT_TRUE(slot.endpoint_name.empty());
    EXPECT_TRUE(slot.conference_name.empty());
    EXPECT_TRUE(slot.user_name.empty());
    EXPECT_TRUE(slot.display_name.empty());
    EXPECT_TRUE(slot.call_id.empty());
    EXPECT_TRUE(slot.join_name.empty());
    EXPECT_TRUE(slot.join_password.empty());
    EXPECT_EQ(slot.kind, 0);
    EXPECT_EQ(slot.connection_mode, kDefaultConnectionMode);
    EXPECT_EQ(slot.state, 0);
    EXPECT_FALSE(slot.need_connect_info);
    EXPECT_TRUE(slot.endpoints.empty());
    EXPECT_EQ(slot.caps, ClientCaps());
  }
}

}  // namespace
}  // namespace morvelta::testing
