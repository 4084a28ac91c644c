// The network test end to end on loopback against a scripted server stored as the home
// broker's connect entry: one full test of eight seconds, and a test destroyed while it runs.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <regex>
#include <string>

#include "engine/net/nettest/network_test.h"
#include "engine/net/nettest/network_test_record.h"
#include "platform/sys/system_clock.h"
#include "tests/engine/net/bandwidth/bandwidth_fixture.h"
#include "tests/engine/net/bandwidth/scripted_bandwidth_server.h"
#include "tests/engine/net/nettest/nettest_fixture.h"

namespace morvelta {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;
using testing::RecordingWindow;
using testing::ScriptedBandwidthServer;
using testing::TextOf;

class NetworkTestRunTest : public testing::BandwidthTestFixture {
 protected:
  void SetUp() override {
    testing::BandwidthTestFixture::SetUp();
    testing::StoreCurrentServer();
    ASSERT_TRUE(server_.Start());
    AddEntry(testing::LoopbackEntry(server_.port()), testing::kHomeBrokerName);
    session_ = kx::ThreadQueue::ForCurrentThread().id();
  }

  // A row of the table: its IN and OUT numbers.
  static bool Row(const std::string& table, const std::string& name, long& in, long& out) {
    const std::regex row(" " + name + " +\\| +(-?\\d+) +\\| +(-?\\d+) +\\|\\n");
    std::smatch match;
    if (!std::regex_search(table, match, row)) return false;
    in = std::stol(match[1]);
    out = std::stol(match[2]);
    return true;
  }

  ScriptedBandwidthServer server_;
  RecordingWindow window_;
  kx::ThreadId session_ = 0;
};

TEST_F(NetworkTestRunTest, FullTestReportsBothDirectionsAndStoresItsResult) {
  NetworkTest test(kx::SystemClock::Get(), session_);
  KXWindow window = window_.window();
  const auto start = steady_clock::now();
  ASSERT_EQ(test.Start(&window, nullptr), 0);
  ASSERT_TRUE(window_.WaitForEndState(milliseconds(30000)));
  const auto took = steady_clock::now() - start;
  EXPECT_GE(took, milliseconds(8000));

  const std::vector<testing::Posted> posts = window_.posts();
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
  ASSERT_EQ(test.Get(&stored, 0), 0);
  EXPECT_TRUE(
      std::regex_match(TextOf(stored), std::regex("\\w{3} \\w{3} [ \\d]\\d [\\d:]{8} \\d{4}\\n")));
  EXPECT_GT(stored.result.bytes_sent, 0.0);
  EXPECT_GT(stored.result.bytes_received, 0.0);
  EXPECT_EQ(stored.result.bytes_sent, line.result.bytes_sent);

  kx::Message message;
  ASSERT_TRUE(kx::ThreadQueue::ForCurrentThread().Peek(&message, true));
  EXPECT_EQ(message.msg, static_cast<uint32_t>(WM_KX_NETTEST));
  EXPECT_EQ(server_.max_open_connections(), 2);
}

TEST_F(NetworkTestRunTest, DestroyedWhileMeasuringEndsAtOnce) {
  auto test = std::make_unique<NetworkTest>(kx::SystemClock::Get(), session_,
                                            testing::ShortBandwidthConfig());
  KXWindow window = window_.window();
  ASSERT_EQ(test->Start(&window, nullptr), 0);
  ASSERT_TRUE(window_.WaitForState(KXT_PROGRESS, milliseconds(10000)));
  const auto start = steady_clock::now();
  test.reset();
  EXPECT_LT(steady_clock::now() - start, milliseconds(1000));
  const size_t posts = window_.posts().size();
  EXPECT_TRUE(server_.WaitForEnded(2, milliseconds(5000)));
  EXPECT_EQ(window_.posts().size(), posts) << "no line after the object went";
}

}  // namespace
}  // namespace morvelta
