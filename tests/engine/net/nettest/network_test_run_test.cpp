// The network test end to end on loopback against the test broker (kxbroker) stored as the
// home broker's connect entry: one full test of eight seconds, and a test destroyed while it
// runs.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <regex>
#include <string>

#include "engine/net/nettest/network_test.h"
#include "engine/net/nettest/network_test_record.h"
#include "platform/sys/system_clock.h"
#include "tests/engine/net/bandwidth/bandwidth_fixture.h"
#include "tests/engine/net/nettest/nettest_fixture.h"
#include "tests/support/broker/test_broker.h"

namespace morvelta {
namespace {

using kx::testing::BrokerBandwidthRunSeen;
using std::chrono::milliseconds;
using std::chrono::steady_clock;
using testing::RecordingWindow;
using testing::TextOf;

// An upper limit on waiting for the broker to see both runs end, not a fixed delay.
constexpr uint32_t kBrokerWaitMs = 5000;

// Runs a real test object against a broker process of its own. The thread running the test also
// plays the session, so the message about a finished test arrives in this thread's queue.
class NetworkTestRunTest : public testing::BandwidthTestFixture {
 protected:
  void SetUp() override {
    testing::BandwidthTestFixture::SetUp();
    testing::StoreCurrentServer();
    kx::testing::TestBrokerOptions options;
    // The same name goes on the stored connect entry below, and the broker reports it back for
    // each run.
    options.name = testing::kHomeBrokerName;
    // The shortened test asks for packets of one second.
    options.extra_args = {"--bwt-min-duration-ms", "1000"};
    std::string error;
    broker_ = kx::testing::TestBroker::Start(options, &error);
    // A failure here skips the test body, but TearDown still runs.
    ASSERT_NE(broker_, nullptr) << error;
    // Must follow the broker's start, since the entry needs the port it listens on.
    AddEntry(testing::LoopbackEntry(broker_->port()), testing::kHomeBrokerName);
    session_ = kx::ThreadQueue::ForCurrentThread().id();
  }
  void TearDown() override {
    // Null when the broker did not start. It is stopped before the base fixture is taken down.
    if (broker_) {
      EXPECT_TRUE(broker_->Stop()) << broker_->Log();
    }
    testing::BandwidthTestFixture::TearDown();
  }

  // A row of the table: its IN and OUT numbers.
  static bool Row(const std::string& table, const std::string& name, long& in, long& out) {
    // The name goes into the pattern unescaped, so it must not hold regex characters. For " Total,
    // kB        |   10000  |    10046   |" the result is in = 10000 and out = 10046. Without a
    // match both outputs keep their old values.
    const std::regex row(" " + name + " +\\| +(-?\\d+) +\\| +(-?\\d+) +\\|\\n");
    std::smatch match;
    if (!std::regex_search(table, match, row)) return false;
    in = std::stol(match[1]);
    out = std::stol(match[2]);
    return true;
  }

  std::unique_ptr<kx::testing::TestBroker> broker_;
  RecordingWindow window_;
  kx::ThreadId session_ = 0;
};

TEST_F(NetworkTestRunTest, FullTestReportsBothDirectionsAndStoresItsResult) {
  NetworkTest test(kx::SystemClock::Get(), session_);
  KXWindow window = window_.window();
  const auto start = steady_clock::now();
  ASSERT_EQ(test.Start(&window, nullptr), 0);
  // The limit is generous because connecting and both handshakes come on top of the eight seconds
  // of packets.
  ASSERT_TRUE(window_.WaitForEndState(milliseconds(30000)));
  const auto took = steady_clock::now() - start;
  EXPECT_GE(took, milliseconds(8000));

  const std::vector<testing::Posted> posts = window_.posts();
  // The wait ended on an end state, so the list has at least one post. A post's wparam is the key
  // that fetches its line, and its lparam is the line's state.
  const testing::Posted last = posts.back();
  EXPECT_EQ(last.lparam, KXT_FINISHED);
  NetworkTestRecord line{};
  ASSERT_EQ(test.Get(&line, static_cast<uint32_t>(last.wparam)), 0);
  EXPECT_EQ(TextOf(line), "Test is finished");
  EXPECT_EQ(line.progress, 100);
  NetworkTestRecord first{};
  ASSERT_EQ(test.Get(&first, static_cast<uint32_t>(posts.front().wparam)), 0);
  EXPECT_EQ(TextOf(first), "outbound connection is started");

  const std::string table = test.ReportText();
  std::printf("%s", table.c_str());
  long in = 0;
  long out = 0;
  ASSERT_TRUE(Row(table, "Bitrate, kBit", in, out)) << table;
  EXPECT_GT(in, 0);
  EXPECT_GT(out, 0);
  ASSERT_TRUE(Row(table, "Total, kB", in, out)) << table;
  // About 10 MB each way at 1.28 MB/s for 8 s.
  EXPECT_GT(in, 5000);
  EXPECT_GT(out, 5000);

  NetworkTestRecord stored{};
  // Key 0 is not a log line but the stored result, whose text is the date instead of a message.
  ASSERT_EQ(test.Get(&stored, 0), 0);
  EXPECT_TRUE(
      std::regex_match(TextOf(stored), std::regex("\\w{3} \\w{3} [ \\d]\\d [\\d:]{8} \\d{4}\\n")));
  EXPECT_GT(stored.result.bytes_sent, 0.0);
  EXPECT_GT(stored.result.bytes_received, 0.0);
  // Exact equality is meant: the finished line and the stored record must carry the same total,
  // not two readings of a moving counter.
  EXPECT_EQ(stored.result.bytes_sent, line.result.bytes_sent);

  kx::Message message;
  // The window got every line, but the session queue is told of the result.
  ASSERT_TRUE(kx::ThreadQueue::ForCurrentThread().Peek(&message, true));
  EXPECT_EQ(message.msg, static_cast<uint32_t>(WM_KX_NETTEST));

  // Both directions at once, for 8 s of 1280-byte packets at 1 ms; what the broker read and
  // wrote is what the test counted.
  ASSERT_TRUE(broker_->WaitBandwidth("ended", 2, kBrokerWaitMs));
  // Read only after both runs have ended, when the broker's byte counts no longer change.
  const auto summary = broker_->BandwidthSummary();
  ASSERT_TRUE(summary.has_value());
  // Two runs open at one time show that the directions overlapped and did not follow each other.
  EXPECT_EQ(summary->max_open, 2u);
  double broker_read = 0;
  double broker_wrote = 0;
  // Direction 1 is the one the broker reads, so its bytes are matched with what the test sent; the
  // other is matched with what it received.
  for (const BrokerBandwidthRunSeen& run : broker_->BandwidthRuns()) {
    EXPECT_EQ(run.duration_ms, 8000u);
    EXPECT_EQ(run.packet_bytes, 1280u);
    EXPECT_EQ(run.interval_ms, 1u);
    EXPECT_EQ(run.server, testing::kHomeBrokerName);
    (run.direction == 1 ? broker_read : broker_wrote) += static_cast<double>(run.bytes);
  }
  // Doubles hold whole numbers exactly up to 2^53, far above the roughly 10 MB counted here, so no
  // tolerance is needed.
  EXPECT_EQ(stored.result.bytes_sent, broker_read);
  EXPECT_EQ(stored.result.bytes_received, broker_wrote);
}

TEST_F(NetworkTestRunTest, DestroyedWhileMeasuringEndsAtOnce) {
  auto test = std::make_unique<NetworkTest>(kx::SystemClock::Get(), session_,
                                            testing::ShortBandwidthConfig());
  KXWindow window = window_.window();
  ASSERT_EQ(test->Start(&window, nullptr), 0);
  // Waits until packets flow, so that the destructor has to break off a running measurement and
  // not a connect.
  ASSERT_TRUE(window_.WaitForState(KXT_PROGRESS, milliseconds(10000)));
  const auto start = steady_clock::now();
  test.reset();
  EXPECT_LT(steady_clock::now() - start, milliseconds(1000));
  // Counted after the destructor returned. The wait for the broker below then gives a late post
  // time to show up before the second count.
  const size_t posts = window_.posts().size();
  EXPECT_TRUE(broker_->WaitBandwidth("ended", 2, kBrokerWaitMs));
  EXPECT_EQ(window_.posts().size(), posts) << "no line after the object went";
}

}  // namespace
}  // namespace morvelta
