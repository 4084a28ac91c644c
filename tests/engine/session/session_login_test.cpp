// The login answer from the home broker, the own names it brings, the broker's clock, and the
// keep-alive that follows.

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "engine/session/session_constants.h"
#include "engine/session/system_time.h"
#include "tests/engine/session/session_fixture.h"

namespace morvelta::testing {
namespace {

// Starts each test on a session that has switched to "TEST:1" but has had no answer yet, with the
// posts of the switch cleared away.
class SessionLoginTest : public SessionTest {
 protected:
  void SetUp() override {
    SessionTest::SetUp();
    MakeSession();
    ASSERT_EQ(SwitchTo(), 0);
    host_.Clear();
  }
};

// Each row gets a fresh session, one login answer and then one keep-alive. The keep-alive shows
// from outside whether the session took the answer as an answer: it sends a ping if so, another
// status check if not.
TEST_F(SessionLoginTest, ResultTable) {
  struct Case {
    const char* name;
    std::vector<BodyEntry> entries;
    bool logged_in_before;
    uint32_t code;
    bool logged_in_after;
    bool answered;  // the answer counts: timer 4 ends, the keep-alive turns to pings
  };
  const std::vector<Case> cases = {
      {"0 logged in",
       {{kKeyResult, 0}, {kKeyUserName, std::string("alice")}},
       false,
       KXE_LOGIN_STATE,
       true,
       true},
      {"1 still logged in", {{kKeyResult, 1}}, false, KXE_LOGIN_STATE, true, true},
      {"2 not logged in", {{kKeyResult, 2}}, true, KXE_LOGIN_STATE, false, true},
      {"3 refused", {{kKeyResult, 3}}, true, KXE_LOGIN_REFUSED, false, true},
      {"4 unknown endpoint", {{kKeyResult, 4}}, true, KXE_LOGIN_REFUSED, false, true},
      {"5 server busy", {{kKeyResult, 5}}, true, KXE_SERVER_BUSY, false, true},
      {"9 unknown result", {{kKeyResult, 9}}, true, KXE_BAD_RESULT, true, true},
      {"no result", {{kKeyUserName, std::string("alice")}}, true, KXE_BAD_REPLY, true, false},
      {"result of another type",
       {{kKeyResult, std::string("0")}},
       false,
       KXE_BAD_REPLY,
       false,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The session has to go before MakeSession replaces the root it points to. A new one also
    // keeps the login flag and timers of one row out of the next.
    session_.reset();
    MakeSession();
    ASSERT_EQ(SwitchTo(), 0);
    host_.Clear();
    // The flag starts opposite to the expected result where a row must show a change: result 2
    // starts logged in and ends logged out. Result 9 starts logged in and must leave the flag as
    // it was.
    if (c.logged_in_before) session_->RaiseFlags(KXS_LOGGEDIN);
    session_->timers().Arm(kTimerLogin);
    session_->timers().Arm(kTimerPing);

    DeliverLoginAnswer(c.entries);

    // Every answer proves the link: the word is online with the new login flag.
    const uint32_t expected =
        KXS_ONLINE | (c.logged_in_after ? KXS_LOGGEDIN : 0u) | static_cast<uint32_t>(c.code);
    EXPECT_EQ(session_->status_word(), expected);
    // Exactly one post, carrying the same word that the session keeps. For "3 refused" that is
    // KXS_ONLINE | KXE_LOGIN_REFUSED, with the login flag gone.
    EXPECT_EQ(host_.Words(), (std::vector<uint32_t>{expected}));
    // Timer 2 is the login's own: no login was sent, so this answers the status check.
    EXPECT_TRUE(session_->timers().DeadlineOf(kTimerLogin).has_value());
    // The test does not arm this timer itself; the rows that do not count as answered expect to
    // find it still running.
    EXPECT_EQ(session_->timers().DeadlineOf(kTimerLoginStatus).has_value(), !c.answered);
    EXPECT_TRUE(session_->timers().DeadlineOf(kTimerPing).has_value());
    EXPECT_EQ(session_->login_answered(), c.answered);

    transport_.Clear();
    session_->SendKeepAlive();
    const std::vector<FakeTransport::Sent> sent = transport_.SentRequests();
    ASSERT_EQ(sent.size(), 1u);
    if (c.answered) {
      EXPECT_EQ(sent[0].service, kServicePing);
      EXPECT_EQ(sent[0].method, kMethodPing);
      EXPECT_EQ(sent[0].tag, "");
      EXPECT_EQ(sent[0].destination, "TEST:1");
    } else {
      EXPECT_EQ(sent[0].method, kMethodCheckUserLoginStatus);
    }
  }
}

TEST_F(SessionLoginTest, ALoginBringsTheOwnUser) {
  FakeTransport::Script script;
  // This one listen address is what becomes the single own endpoint checked after the login.
  script.listen_addresses = {AcceptEndpoint("127.0.0.1", 45001, "TCP")};
  transport_.SetScript(script);
  ASSERT_EQ(session_->Connect(), 0);
  const std::string name = session_->endpoint_name();
  const std::string long_name(5000, 'n');
  // The broker's time is built in UTC. The tm fields count years from 1900 and months from 0,
  // hence the two additions; the day of the week and the milliseconds keep their defaults.
  const SystemTime hour_ago = [] {
    SystemTime time;
    const auto then = std::chrono::system_clock::now() - std::chrono::hours(1);
    const std::time_t seconds = std::chrono::system_clock::to_time_t(then);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    time.year = static_cast<uint16_t>(utc.tm_year + 1900);
    time.month = static_cast<uint16_t>(utc.tm_mon + 1);
    time.day = static_cast<uint16_t>(utc.tm_mday);
    time.hour = static_cast<uint16_t>(utc.tm_hour);
    time.minute = static_cast<uint16_t>(utc.tm_min);
    time.second = static_cast<uint16_t>(utc.tm_sec);
    return time;
  }();
  const auto time_bytes = hour_ago.Serialize();

  DeliverLoginAnswer({{kKeyResult, 0},
                      {kKeyUserName, long_name},
                      {kKeyDisplayName, std::string("Alice \xC3\x85ngstr\xC3\xB6m")},
                      {kKeyCallId, std::string("alice-1")},
                      {kKeyRights, 0x3F1},
                      {kKeyAutoLogin, true},
                      {kKeyTime, std::vector<uint8_t>(time_bytes.begin(), time_bytes.end())}});
  EXPECT_EQ(session_->status_word(), static_cast<uint32_t>(KXS_LOGGEDIN | KXS_ONLINE | 0x1040));
  // The long name meets two limits: the record keeps kMaxRecordTextBytes of it, while GetMyName
  // below gives at most kNameBufferBytes - 1 and a terminator.
  EXPECT_EQ(session_->own().user_name, long_name.substr(0, kMaxRecordTextBytes));
  EXPECT_EQ(session_->own().call_id, "alice-1");
  EXPECT_EQ(session_->GetAutoLogin(), 1);
  // The endpoint name and the listen addresses stay for the reports after the login.
  EXPECT_EQ(session_->endpoint_name(), name);
  ASSERT_EQ(session_->own().endpoints.size(), 1u);
  const int64_t hour_ticks = 3600 * kTicksPerSecond;
  // The offset is the local time minus the broker's, so a broker one hour behind gives plus 3600
  // seconds. The five seconds of tolerance cover the dropped fraction of a second and the time the
  // test takes to get here.
  EXPECT_NEAR(static_cast<double>(session_->clock_offset_ticks()), static_cast<double>(hour_ticks),
              5.0 * kTicksPerSecond);

  char user[kNameBufferBytes];
  char display[kNameBufferBytes];
  char third[kNameBufferBytes];
  // Filled with 'x' so that the empty string expected below proves GetMyName wrote to the buffer.
  std::memset(third, 'x', sizeof third);
  EXPECT_EQ(session_->GetMyName(user, display, third), 0x3F1);
  EXPECT_EQ(std::string(user), long_name.substr(0, kNameBufferBytes - 1));
  EXPECT_STREQ(display, "Alice \xC3\x85ngstr\xC3\xB6m");
  EXPECT_STREQ(third, "");

  // A second login without the optional values: auto-login unknown, no clock offset.
  DeliverLoginAnswer({{kKeyResult, 0}, {kKeyUserName, std::string("bob")}});
  // Values absent from the second answer fall back to their defaults instead of keeping those of
  // the first user; the rights, returned by GetMyName, go back to 0 as well.
  EXPECT_EQ(session_->GetAutoLogin(), kAutoLoginUnknown);
  EXPECT_EQ(session_->clock_offset_ticks(), 0);
  EXPECT_EQ(session_->GetMyName(nullptr, nullptr, nullptr), 0);
  EXPECT_TRUE(session_->own().display_name.empty());
}

// Each bad time must leave the offset at 0. The valid time comes last, because an offset it had
// set would blur what the bad ones do.
TEST_F(SessionLoginTest, OnlyARealBrokerTimeGivesAnOffset) {
  struct Case {
    const char* name;
    std::vector<uint8_t> time;
  };
  // The fields run year, month, day of the week, day, hour, minute, second, millisecond: Wednesday
  // 1 May 2024, 11:59:58.250. Each takes two bytes, 16 in all, so 15 and 17 are one off either
  // way.
  const auto valid = SystemTime{2024, 5, 3, 1, 11, 59, 58, 250}.Serialize();
  std::vector<uint8_t> fifteen(valid.begin(), valid.end() - 1);
  std::vector<uint8_t> bad_month(valid.begin(), valid.end());
  // Byte 2 is the low byte of the month, after the two bytes of the year, so the month becomes 13
  // and the length stays right.
  bad_month[2] = 13;
  std::vector<uint8_t> seventeen(valid.begin(), valid.end());
  seventeen.push_back(0);
  const auto early = SystemTime{1600, 12, 0, 31, 0, 0, 0, 0}.Serialize();
  const Case cases[] = {
      {"15 bytes", fifteen},
      {"month 13", bad_month},
      {"17 bytes", seventeen},
      {"year 1600", std::vector<uint8_t>(early.begin(), early.end())},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DeliverLoginAnswer({{kKeyResult, 0}, {kKeyTime, c.time}});
    EXPECT_EQ(session_->clock_offset_ticks(), 0);
  }
  DeliverLoginAnswer(
      {{kKeyResult, 0}, {kKeyTime, std::vector<uint8_t>(valid.begin(), valid.end())}});
  // Positive because the broker's time lies in the past; this relies on the machine's clock being
  // later than that date.
  EXPECT_GT(session_->clock_offset_ticks(), 0);
}

TEST_F(SessionLoginTest, LoginKeepsThePasswordOnlyUntilAnswered) {
  // Result 1 forgets the password a login left; the names stay.
  DeliverLoginAnswer({{kKeyResult, 0}, {kKeyUserName, std::string("alice")}});
  // The password is planted directly in the session's record, since no login request is sent here
  // that would leave one. own() gives const access, hence the cast.
  ConferenceRecord& own = const_cast<ConferenceRecord&>(session_->own());
  own.password = "secret";
  DeliverLoginAnswer({{kKeyResult, 1}});
  EXPECT_TRUE(session_->own().password.empty());
  EXPECT_EQ(session_->own().user_name, "alice");
}

// The tick drives the keep-alive: a status check until a login answer came, pings afterwards,
// and a missing answer runs out as "no answer".
TEST_F(SessionLoginTest, KeepAliveThroughTheTick) {
  transport_.Clear();
  session_->Tick();  // arms the periodic timers
  // The 60 ms beyond the interval put the clock clearly past the deadline. Time moves only by
  // Advance, so nothing runs out until the next Tick.
  clock_.Advance(std::chrono::milliseconds(kKeepAliveOfflineMs + 60));
  session_->Tick();
  EXPECT_EQ(transport_.SentWithMethod(kMethodCheckUserLoginStatus).size(), 1u);

  // Result 2 means not logged in, yet it counts as an answer, so the next keep-alive is a ping. It
  // also explains why the last word of this test has no login flag.
  DeliverLoginAnswer({{kKeyResult, 2}});
  host_.Clear();
  transport_.Clear();
  // The keep-alive armed while offline runs out first; its successor, armed online, waits 60 s.
  clock_.Advance(std::chrono::milliseconds(kKeepAliveOfflineMs + 60));
  session_->Tick();
  ASSERT_EQ(transport_.SentWithMethod(kMethodPing).size(), 1u);
  const auto keep_alive = session_->timers().DeadlineOf(kTimerKeepAlive);
  ASSERT_TRUE(keep_alive.has_value());
  // The difference is read as signed, so a deadline already past would come out negative and fail
  // instead of looking like a very long wait.
  EXPECT_GE(static_cast<int32_t>(*keep_alive - clock_.NowMs()),
            static_cast<int32_t>(kKeepAliveOnlineMs - 50));

  // The ping goes unanswered: after its time-out the session reports no answer.
  clock_.Advance(std::chrono::milliseconds(kPingTimeoutMs + 60));
  session_->Tick();
  // The posts were cleared after the login answer, so this also shows that sending the ping posted
  // nothing, and that a missing answer leaves the session online.
  EXPECT_EQ(host_.Words(), (std::vector<uint32_t>{KXS_ONLINE | KXE_NOANSWER}));
}

}  // namespace
}  // namespace morvelta::testing
