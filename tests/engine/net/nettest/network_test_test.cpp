// The network test driven by synthetic events on a hand-driven clock: the log lines and their
// states, stops, progress, the wizard rule, keys, the table, the stored record and the posts.

#include "engine/net/nettest/network_test.h"

#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <string>
#include <vector>

#include "engine/core/endpoint/endpoint_list.h"
#include "engine/net/bandwidth/bandwidth_constants.h"
#include "engine/net/nettest/network_test_record.h"
#include "engine/net/nettest/network_test_report.h"
#include "tests/engine/net/nettest/nettest_fixture.h"

namespace morvelta {
namespace {

using std::chrono::milliseconds;
using testing::NetworkTestFixture;
using testing::Posted;
using testing::TextOf;

// Only host, port and protocol matter to the log lines; the other endpoint fields stay empty. Host
// and protocol may be null.
Endpoint Entry(const char* host, uint16_t port, const char* protocol) {
  return Endpoint(host, port, protocol, nullptr, 0, nullptr, nullptr, 0, nullptr, 0, nullptr,
                  nullptr);
}

class NetworkTestTest : public NetworkTestFixture {
 protected:
  // The last line posted to the window: its text and state.
  std::pair<std::string, intptr_t> LastLine(const NetworkTest& test) {
    // Reads the line back through Get with the posted key, as a window would. With no post it
    // returns a state no line has, instead of reading the end of an empty list.
    const std::vector<Posted> posts = window_.posts();
    if (posts.empty()) return {"(no post)", -1};
    NetworkTestRecord record{};
    EXPECT_EQ(test.Get(&record, static_cast<uint32_t>(posts.back().wparam)), 0);
    return {TextOf(record), posts.back().lparam};
  }
};

TEST_F(NetworkTestTest, EveryEventBecomesItsLine) {
  // Longer than the line allows: the host is cut to 63 characters and the protocol to nine,
  // "InternetOptions" becoming "InternetO".
  const std::string long_host(70, 'h');
  const Endpoint plain = Entry("10.1.2.3", 5050, "Tcp");
  const Endpoint long_texts = Entry(long_host.c_str(), 80, "InternetOptions");
  const Endpoint bare = Entry(nullptr, 0, nullptr);
  struct Case {
    int event;
    // Its meaning depends on the event: a direction for connect and hello events, the number of an
    // attempt, or the error code of a refused hello.
    long argument;
    const Endpoint* endpoint;
    std::string text;
    intptr_t state;
    // What OnEvent returns. False goes with the stopped line; a plain failure line still answers
    // true.
    bool answer;
  };
  // Attempt numbers are padded to two places, hence "# 3" but "#12". The last two rows send event
  // numbers without a line of their own: they get the stopped line and the answer false although
  // nobody called Stop.
  const Case cases[] = {
      {kBwtEventConnecting, kBwtUpward, nullptr, "outbound connection is started", KXT_INFO, true},
      {kBwtEventConnecting, kBwtDownward, nullptr, "inbound connection is started", KXT_INFO, true},
      {kBwtEventAttempt, 3, &plain, "attempt # 3: host 10.1.2.3, port 5050, Tcp", KXT_INFO, true},
      {kBwtEventAttempt, 12, &long_texts,
       "attempt #12: host " + std::string(63, 'h') + ", port 80, InternetO", KXT_INFO, true},
      {kBwtEventAttempt, 1, &bare, "attempt # 1: host <none>, port 0, <none>", KXT_INFO, true},
      {kBwtEventConnected, kBwtDownward, nullptr, "inbound connection is established", KXT_INFO,
       true},
      {kBwtEventConnectFailed, kBwtUpward, nullptr, "outbound connection error", KXT_FAILED, true},
      {kBwtEventHelloSending, kBwtUpward, nullptr, "starting outbound handshake", KXT_INFO, true},
      {kBwtEventHelloAccepted, kBwtDownward, nullptr, "inbound handshake is passed Ok", KXT_INFO,
       true},
      {kBwtEventHelloRefused, 1, nullptr, "handshake error #1", KXT_FAILED, true},
      {kBwtEventHelloRefused, 0, nullptr, "handshake error #0", KXT_FAILED, true},
      {kBwtEventPacketsStart, 0, nullptr, "Test in progress", KXT_PROGRESS, true},
      {kBwtEventSample, 0, nullptr, "Test in progress", KXT_PROGRESS, true},
      {kBwtEventFinished, 0, nullptr, "Test is finished", KXT_FINISHED, true},
      {kBwtEventThreadFailed, kBwtUpward, nullptr, "Test was not finished properly", KXT_FAILED,
       true},
      {8, 0, nullptr, "Test was stopped by user", KXT_FAILED, false},
      {11, 0, nullptr, "Test was stopped by user", KXT_FAILED, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // A fresh test for each row, because a failed or finished line ends the test it belongs to.
    auto test = StartedTest();
    EXPECT_EQ(test->OnEvent(c.event, nullptr, c.endpoint, c.argument), c.answer);
    const auto [text, state] = LastLine(*test);
    EXPECT_EQ(text, c.text);
    EXPECT_EQ(state, c.state);
  }
}

// Stop only leaves a request; the next event acts on it, whatever that event is. Its own line is
// replaced by the stopped line, and the phase decides the state: failed before packets flow,
// finished from the packets' start on.
TEST_F(NetworkTestTest, AfterStopTheNextLineSaysSoAndEndsTheTest) {
  struct Case {
    const char* what;
    int event;
    intptr_t state;
  };
  const Case cases[] = {
      {"while connecting", kBwtEventHelloSending, KXT_FAILED},
      {"a failure line", kBwtEventConnectFailed, KXT_FAILED},
      {"while measuring", kBwtEventSample, KXT_FINISHED},
      {"when packets start", kBwtEventPacketsStart, KXT_FINISHED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Taking the messages empties the session queue, so the counts below belong to this case
    // alone.
    SessionMessages();
    auto test = StartedTest();
    // Filled in for every case, so that the zero expected after a failed end shows these values
    // were left out of the stored record.
    RunnerRecord().bytes_sent = 4096;
    RunnerRecord().receive_rate = 12800;
    EXPECT_EQ(test->Stop(), 0);
    EXPECT_TRUE(test->active()) << "Stop only asks";
    // False is the answer that passes the stop on to the runner.
    EXPECT_FALSE(test->OnEvent(c.event, &RunnerRecord(), nullptr, 0));
    const auto [text, state] = LastLine(*test);
    EXPECT_EQ(text, "Test was stopped by user");
    EXPECT_EQ(state, c.state);
    EXPECT_FALSE(test->active());
    NetworkTestRecord stored{};
    ASSERT_EQ(test->Get(&stored, 0), 0);
    if (c.state == KXT_FINISHED) {
      // What was measured so far is reported and stored like a finished test.
      EXPECT_EQ(stored.result.bytes_sent, 4096.0);
      // 12800 bytes per second x 8 / 1024 = 100 kBit. The send rate was left at zero.
      EXPECT_NE(test->ReportText().find(" Bitrate, kBit    |    100  |       0   |\n"),
                std::string::npos)
          << test->ReportText();
      // A stop while measuring also tells the session, just as a normal finish does; a stop while
      // connecting does not.
      EXPECT_EQ(SessionMessages().size(), 1u);
    } else {
      EXPECT_EQ(stored.result.bytes_sent, 0.0);
      EXPECT_TRUE(SessionMessages().empty());
    }
  }
}

TEST_F(NetworkTestTest, ProgressCountsFromThePacketsStart) {
  auto test = StartedTest();
  // Were this time counted, the first sample would show (950 + 10) x 100 / 8001 = 11 percent
  // instead of 3.
  clock_.Advance(milliseconds(700));  // the connections took a while
  test->OnEvent(kBwtEventPacketsStart, nullptr, nullptr, 0);
  struct Case {
    int64_t after_ms;
    int32_t percent;
  };
  // (elapsed + 10) x 100 / 8001
  const Case cases[] = {{250, 3}, {4000, 50}, {7990, 99}, {8000, 100}, {9000, 112}};
  int64_t now_ms = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.after_ms);
    // Case times count from the packets' start, so the clock moves by the difference only: 250 ms,
    // then 3750 ms.
    clock_.Advance(milliseconds(c.after_ms - now_ms));
    now_ms = c.after_ms;
    RunnerRecord().bytes_received = static_cast<double>(c.after_ms);
    EXPECT_TRUE(test->OnEvent(kBwtEventSample, &RunnerRecord(), nullptr, 0));
    NetworkTestRecord line{};
    ASSERT_EQ(test->Get(&line, static_cast<uint32_t>(window_.posts().back().wparam)), 0);
    EXPECT_EQ(line.progress, c.percent);
    EXPECT_EQ(line.result.bytes_received, static_cast<double>(c.after_ms)) << "a snapshot";
    EXPECT_EQ(window_.posts().back().lparam, KXT_PROGRESS);
  }
  // The finished line sets progress to 100 outright, even after a sample at 112. The event carries
  // no result, so the totals come from the record the runner writes into.
  test->OnEvent(kBwtEventFinished, nullptr, nullptr, 0);
  NetworkTestRecord finished{};
  ASSERT_EQ(test->Get(&finished, static_cast<uint32_t>(window_.posts().back().wparam)), 0);
  EXPECT_EQ(finished.progress, 100);
  EXPECT_EQ(finished.result.bytes_received, 9000.0);
}

TEST_F(NetworkTestTest, WizardStopsOnceEveryStoredEntryWasTried) {
  // Two entries under the home broker's name make attempt 3 the first one beyond the list.
  for (int i = 0; i < 2; ++i) {
    EndpointList(testing::kHomeBrokerName, ConfigKey::kCurrentUser)
        .AddConnect(Entry("127.0.0.1", static_cast<uint16_t>(5050 + i), "Tcp"));
  }
  const Endpoint entry = Entry("127.0.0.1", 5050, "Tcp");
  for (const bool wizard : {false, true}) {
    SCOPED_TRACE(wizard);
    auto test = StartedTest();
    test->SetWizardMode(wizard);
    EXPECT_TRUE(test->OnEvent(kBwtEventAttempt, nullptr, &entry, 1));
    EXPECT_TRUE(test->OnEvent(kBwtEventAttempt, nullptr, &entry, 2));
    // The attempt number decides, not the endpoint, which is the same in all three calls. Without
    // wizard mode the attempts may go round the list again.
    EXPECT_EQ(test->OnEvent(kBwtEventAttempt, nullptr, &entry, 3), !wizard);
    const auto [text, state] = LastLine(*test);
    EXPECT_EQ(text,
              wizard ? "Test was stopped by user" : "attempt # 3: host 127.0.0.1, port 5050, Tcp");
    EXPECT_EQ(state, wizard ? KXT_FAILED : KXT_INFO);
  }
}

TEST_F(NetworkTestTest, KeysStartAtOneAndContinueOverTests) {
  auto test = StartedTest();
  test->OnEvent(kBwtEventConnecting, nullptr, nullptr, kBwtUpward);
  test->OnEvent(kBwtEventConnectFailed, nullptr, nullptr, kBwtUpward);
  std::vector<Posted> posts = window_.posts();
  ASSERT_EQ(posts.size(), 2u);
  EXPECT_EQ(posts[0].wparam, 1u);
  EXPECT_EQ(posts[1].wparam, 2u);

  // The failed line ended the test: a second one may start, and its lines go on counting.
  KXWindow window = window_.window();
  // Allowed because the failed line already made the test inactive; on an active test Start
  // answers 1.
  ASSERT_EQ(test->Start(&window, nullptr), 0);
  EXPECT_TRUE(runs_[0]->cancelled) << "the first test is ended";
  // The replaced run is joined on another thread, so this has to wait for it.
  EXPECT_TRUE(runs_[0]->WaitJoined(std::chrono::seconds(10)));
  test->OnEvent(kBwtEventConnecting, nullptr, nullptr, kBwtUpward);
  posts = window_.posts();
  ASSERT_EQ(posts.size(), 3u);
  // Counting on means a key still waiting in the window's queue can never fetch a line of a later
  // test.
  EXPECT_EQ(posts[2].wparam, 3u);

  NetworkTestRecord record{};
  std::memset(&record, 0x55, sizeof record);
  // A copy of the filled record, to show that a refused Get writes nothing.
  const NetworkTestRecord canary = record;
  EXPECT_EQ(test->Get(&record, 1), 1) << "the log was cleared for the new test";
  EXPECT_EQ(test->Get(&record, 99), 1);
  EXPECT_EQ(std::memcmp(&record, &canary, sizeof record), 0);
  // Key 3 exists, so the null output alone causes the refusal.
  EXPECT_EQ(test->Get(nullptr, 3), 1);
  ASSERT_EQ(test->Get(&record, 3), 0);
  EXPECT_EQ(TextOf(record), "outbound connection is started");

  // Key 0 is the stored result: the record of the failed first test.
  ASSERT_EQ(test->Get(&record, 0), 0);
  EXPECT_TRUE(std::regex_match(
      TextOf(record), std::regex("\\w{3} \\w{3} [ \\d]\\d \\d{2}:\\d{2}:\\d{2} \\d{4}\\n")))
      << TextOf(record);
  // A failed test stores a date with zero totals, which the second Start has left in place.
  EXPECT_EQ(record.result.bytes_sent, 0.0);
  EXPECT_EQ(record.progress, 0);
}

// The last test may still be ending when the next one starts (a connect attempt, the wait for
// its packet threads): Start cancels it and answers at once, and the old test is joined
// elsewhere, also when the new object is destroyed first.
TEST_F(NetworkTestTest, ARestartDoesNotWaitForTheTestItReplaces) {
  auto test = StartedTest();
  // Keeps the fake run's join from returning until it is released, like a runner stuck in a
  // connect. It must be set before the restart below.
  runs_[0]->hold_join = true;
  test->OnEvent(kBwtEventConnectFailed, nullptr, nullptr, kBwtUpward);
  ASSERT_FALSE(test->active());

  KXWindow window = window_.window();
  // Returning at all is part of the check: a Start that joined the held run itself would block
  // here.
  ASSERT_EQ(test->Start(&window, nullptr), 0);
  EXPECT_TRUE(runs_[0]->cancelled);
  EXPECT_FALSE(runs_[0]->joined) << "the restart waited for the old test";
  ASSERT_EQ(runs_.size(), 2u);
  // Each test needs a result record of its own, since a cancelled runner can go on writing until
  // it is joined.
  EXPECT_NE(runs_[1]->request.result, runs_[0]->request.result)
      << "the old test's runner may still write its own record";

  // The new test's lines are its own.
  test->OnEvent(kBwtEventConnecting, nullptr, nullptr, kBwtUpward);
  EXPECT_EQ(LastLine(*test).first, "outbound connection is started");

  runs_[0]->release.Set();
  EXPECT_TRUE(runs_[0]->WaitJoined(std::chrono::seconds(10)));
  // The second round covers the destructor: this run is replaced while held, and the object is
  // destroyed soon after.
  runs_[1]->hold_join = true;
  test->OnEvent(kBwtEventConnectFailed, nullptr, nullptr, kBwtUpward);
  ASSERT_EQ(test->Start(&window, nullptr), 0);
  EXPECT_FALSE(runs_[1]->joined);
  // Has to come before the reset, whose destructor waits for the replaced run and would otherwise
  // never return.
  runs_[1]->release.Set();
  test.reset();
  EXPECT_TRUE(runs_[1]->joined) << "the owner waits for every replaced test when it goes";
  // The third run was never replaced, so the destructor has to cancel and join it as well.
  EXPECT_TRUE(runs_[2]->cancelled && runs_[2]->joined);
}

TEST_F(NetworkTestTest, FinishedTestWritesTheTableStoresTheRecordAndTellsTheSession) {
  auto test = StartedTest();
  test->OnEvent(kBwtEventPacketsStart, nullptr, nullptr, 0);
  EXPECT_TRUE(SessionMessages().empty());
  // Written straight into the runner's record, because the finished event below passes no result.
  BandwidthTestResult& result = RunnerRecord();
  result.up_response_ms = 12;
  result.down_response_ms = 9;
  result.bytes_sent = 10287584;
  result.bytes_received = 10240000;
  result.send_rate = 1281234.5f;
  result.receive_rate = 1279999.75f;
  result.min_send_delay_ms = -3;
  result.max_receive_delay_ms = 126;
  EXPECT_TRUE(test->OnEvent(kBwtEventFinished, nullptr, nullptr, 0));
  EXPECT_FALSE(test->active());

  const std::vector<uint8_t> bytes = testing::StoredNetworkTestBytes();
  ASSERT_EQ(bytes.size(), 312u);
  NetworkTestRecord stored{};
  ASSERT_TRUE(ParseNetworkTestRecord(bytes, stored));
  EXPECT_EQ(std::memcmp(&stored.result, &result, sizeof result), 0);
  // The finished line shows 100, but the stored record keeps progress at zero.
  EXPECT_EQ(stored.progress, 0);
  const std::string date = TextOf(stored);
  // The ctime form has 24 characters and a line break.
  ASSERT_EQ(date.size(), 25u);
  EXPECT_EQ(date.back(), '\n');
  // Holds only if the table and the stored record share one date text; taking the time twice could
  // give two different seconds.
  EXPECT_EQ(test->ReportText(), FormatNetworkTestReport(result, date));
  // 10240000 / 1024 = 10000 received, and 10287584 / 1024 = 10046 sent with the fraction cut.
  // Received comes first.
  EXPECT_NE(test->ReportText().find(" Total, kB        |   10000  |    10046   |\n"),
            std::string::npos);

  NetworkTestRecord fetched{};
  ASSERT_EQ(test->Get(&fetched, 0), 0);
  EXPECT_EQ(std::memcmp(&fetched, &stored, sizeof stored), 0);

  const std::vector<kx::Message> messages = SessionMessages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].msg, static_cast<uint32_t>(WM_KX_NETTEST));
  // Zero is also the key under which Get returns the stored result.
  EXPECT_EQ(messages[0].wparam, 0u);
  EXPECT_EQ(messages[0].lparam, 0);
}

TEST_F(NetworkTestTest, StoredValueOfAnotherSizeReadsAsNone) {
  auto test = MakeTest();
  ConfigKey key(ConfigKey::kCurrentUser, testing::kServerKeyPath.c_str(), false, true);
  // One byte short, one byte long and far too short: a value of the wrong size is not read in
  // part.
  for (const size_t size : {311u, 313u, 1u}) {
    SCOPED_TRACE(size);
    const std::vector<uint8_t> bytes(size, 'x');
    ASSERT_TRUE(
        key.SetValue(bytes.data(), static_cast<int>(size), ConfigKey::kRaw, config::kNetworkTest));
    NetworkTestRecord record{};
    // Filled with junk, so the zeros checked below must come from Get. Unlike an unknown line key,
    // key 0 answers 0 and clears the record when nothing usable is stored.
    std::memset(&record, 0x55, sizeof record);
    ASSERT_EQ(test->Get(&record, 0), 0);
    EXPECT_EQ(record.text[0], '\0');
    EXPECT_EQ(record.progress, 0);
    EXPECT_EQ(record.result.bytes_sent, 0.0);
  }
  // The right size with a text that never ends: cut inside its 256 bytes.
  const std::vector<uint8_t> unended(312, 'x');
  // The size is the only test a stored value must pass, so this one is accepted, and reading its
  // text has to stop at 255 characters.
  ASSERT_TRUE(key.SetValue(unended.data(), 312, ConfigKey::kRaw, config::kNetworkTest));
  NetworkTestRecord record{};
  ASSERT_EQ(test->Get(&record, 0), 0);
  EXPECT_EQ(TextOf(record), std::string(255, 'x'));
  // No current server: nothing stored to read.
  ConfigKey(ConfigKey::kCurrentUser, config::kKeyCurrentConfiguration, false, false)
      .DeleteValue(config::kServer);
  // The record still holds the long text from above, so the empty text shows that it was
  // overwritten.
  ASSERT_EQ(test->Get(&record, 0), 0);
  EXPECT_EQ(TextOf(record), "");
}

// Events keep producing lines after the refused hello has ended the test, so keys and posts run on
// without a gap: event i has key i + 1.
TEST_F(NetworkTestTest, EveryLineIsPostedAndOnlyTheFinishedOneReachesTheSession) {
  auto test = StartedTest();
  const int events[] = {kBwtEventConnecting, kBwtEventHelloRefused, kBwtEventPacketsStart,
                        kBwtEventSample, kBwtEventFinished};
  const intptr_t states[] = {KXT_INFO, KXT_FAILED, KXT_PROGRESS, KXT_PROGRESS, KXT_FINISHED};
  for (size_t i = 0; i < std::size(events); ++i) {
    test->OnEvent(events[i], nullptr, nullptr, 0);
    const std::vector<Posted> posts = window_.posts();
    ASSERT_EQ(posts.size(), i + 1);
    EXPECT_EQ(posts[i].msg, static_cast<uint32_t>(WM_KX_NETTEST));
    EXPECT_EQ(posts[i].wparam, i + 1);
    EXPECT_EQ(posts[i].lparam, states[i]);
    // Each call empties the queue, so the count covers this event alone. The refused hello does
    // not reach the session although it ends the test.
    EXPECT_EQ(SessionMessages().size(), events[i] == kBwtEventFinished ? 1u : 0u);
  }
}

// Start answers 0 when the test runs, 1 when one is already active, 3 when there is no name to
// connect to and 4 when the bandwidth test does not start.
TEST_F(NetworkTestTest, StartTakesTheHomeBrokerAndRefusesWhatItCannotRun) {
  KXWindow window = window_.window();
  {
    SCOPED_TRACE("home broker cut to 16 characters");
    // This name has 22 characters, and the first 16 reach the runner.
    testing::StoreCurrentServer("BWTS:1-and-a-long-tail");
    auto test = MakeTest();
    ASSERT_EQ(test->Start(&window, nullptr), 0);
    EXPECT_EQ(runs_.back()->name, "BWTS:1-and-a-lon");
    const BandwidthTestRequest& request = runs_.back()->request;
    EXPECT_EQ(request.mode, kBwtModeBoth);
    EXPECT_EQ(request.duration_s, 8);
    EXPECT_EQ(request.packet_bytes, 1280);
    EXPECT_EQ(request.interval_ms, 1);
    // The test object itself takes the runner's events, so it must outlive the run; the
    // destructor's cancel and join see to that.
    EXPECT_EQ(request.listener, test.get());
    EXPECT_EQ(request.result_slot, nullptr);
    EXPECT_NE(request.result, nullptr);
    EXPECT_EQ(test->Start(&window, "other"), 1) << "active already";
    // The refused call must not have created a second run or disturbed the first.
    EXPECT_EQ(runs_.size(), 1u);
    test.reset();
    EXPECT_TRUE(runs_.back()->cancelled && runs_.back()->joined) << "destroyed while running";
  }
  {
    SCOPED_TRACE("a given name is used as it is");
    auto test = MakeTest();
    // The cut to 16 characters applies to the stored home broker only; these 23 characters pass
    // whole.
    ASSERT_EQ(test->Start(&window, "SRVR:7-with-a-long-name"), 0);
    EXPECT_EQ(runs_.back()->name, "SRVR:7-with-a-long-name");
  }
  {
    SCOPED_TRACE("no name at all");
    ConfigKey(ConfigKey::kCurrentUser, testing::kServerKeyPath.c_str(), false, false)
        .DeleteValue(config::kHomeBroker);
    auto test = MakeTest();
    // Runs from the blocks above are still in the list, so the check compares with this count and
    // not with zero.
    const size_t runs = runs_.size();
    EXPECT_EQ(test->Start(&window, nullptr), 3);
    // An empty name is refused like a null one once no home broker is stored.
    EXPECT_EQ(test->Start(&window, ""), 3);
    EXPECT_EQ(runs_.size(), runs);
    EXPECT_FALSE(test->active());
  }
  {
    SCOPED_TRACE("the bandwidth test cannot start");
    fail_start_ = true;
    auto test = MakeTest();
    EXPECT_EQ(test->Start(&window, "BWTS:1"), 4);
    // A failed start must not leave the object active, or each later Start would answer 1.
    EXPECT_FALSE(test->active());
  }
}

}  // namespace
}  // namespace morvelta
