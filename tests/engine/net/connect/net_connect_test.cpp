// The search over the connect entries: order, budget split, protocol dispatch, and a direct
// connection to a loopback listener.

#include "engine/net/connect/net_connect.h"

#include <gtest/gtest.h>

#include "engine/net/connect/connect_attempt.h"
#include "engine/net/core/tune_flag.h"
#include "tests/engine/net/connect/net_connect_fixture.h"
#include "tests/support/proxies/echo_server.h"

namespace morvelta {
namespace {

using testing::NetConnectTest;
using testing::RecordingObserver;

TEST(ConnectProtocolTest, TextsMapWithoutCase) {
  struct Case {
    const char* text;
    ConnectProtocol protocol;
  };
  const Case cases[] = {
      {nullptr, ConnectProtocol::kEmpty},
      {"", ConnectProtocol::kEmpty},
      {"tcp", ConnectProtocol::kTcp},
      {"TCP", ConnectProtocol::kTcp},
      {"socks", ConnectProtocol::kSocks},
      {"HTTPTNL", ConnectProtocol::kHttpTnl},
      {"httptnlmsq", ConnectProtocol::kHttpTnlMsq},
      {"InternetOptions", ConnectProtocol::kInternetOptions},
      {"https", ConnectProtocol::kNone},
      {"Http", ConnectProtocol::kNone},
      {"Ssl", ConnectProtocol::kNone},
      {"SocksSsl", ConnectProtocol::kNone},
      {"Tcp ", ConnectProtocol::kNone},
      {"HttpTnlX", ConnectProtocol::kNone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text == nullptr ? "(null)" : c.text);
    EXPECT_EQ(ConnectProtocolOf(c.text), c.protocol);
  }
}

TEST(AttemptBudgetTest, SplitOverTwiceTheEntriesWithAFloor) {
  struct Case {
    uint32_t budget_ms;
    int count;
    uint32_t attempt_ms;
  };
  const Case cases[] = {
      {30000, 4, 6000},  {0, 1, 6000},     {120000, 4, 15000},
      {60000, 1, 30000}, {48000, 4, 6000}, {0xFFFFFFFF, 1, 0x7FFFFFFF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.budget_ms << " / " << c.count);
    EXPECT_EQ(AttemptBudgetMs(c.budget_ms, c.count), c.attempt_ms);
  }
}

TEST_F(NetConnectTest, AttemptsStartAfterIndexAndWrap) {
  for (int i = 0; i < 3; ++i) AddEntry(Direct(i == 1 ? "https" : "Https"));
  RecordingObserver observer;
  int index = 2;
  uint32_t budget_ms = 30000;
  EXPECT_EQ(NetConnect(testing::kPeerName, &budget_ms, &index, &observer, false), nullptr);
  EXPECT_EQ(observer.seen, (std::vector<int>{3, 1, 2, 3, 1, 2}));
  EXPECT_EQ(index, 2);
  // Skipped entries take no time worth mentioning.
  EXPECT_GT(budget_ms, 29000u);
}

TEST_F(NetConnectTest, IndexZeroOrOutOfRangeBeginsWithTheFirst) {
  for (int i = 0; i < 2; ++i) AddEntry(Direct("Ssl"));
  for (int start : {0, 7, -3}) {
    SCOPED_TRACE(start);
    RecordingObserver observer;
    int index = start;
    EXPECT_EQ(NetConnect(testing::kPeerName, nullptr, &index, &observer, false), nullptr);
    EXPECT_EQ(observer.seen, (std::vector<int>{1, 2, 1, 2}));
  }
}

TEST_F(NetConnectTest, ObserverFalseEndsTheSearchWithoutTrying) {
  kx::testing::EchoServer echo;
  ASSERT_TRUE(echo.Start());
  AddEntry(Direct("Https"));
  AddEntry(Direct("Tcp", echo.port()));
  RecordingObserver observer;
  observer.stop_at = 2;
  int index = 0;
  EXPECT_EQ(NetConnect(testing::kPeerName, nullptr, &index, &observer, false), nullptr);
  EXPECT_EQ(observer.seen, (std::vector<int>{1, 2}));
  EXPECT_EQ(index, 0);
}

TEST_F(NetConnectTest, LowerCaseTcpConnectsAndReportsItsIndex) {
  kx::testing::EchoServer echo;
  ASSERT_TRUE(echo.Start());
  AddEntry(Direct("https", echo.port()));
  AddEntry(Direct(""));
  AddEntry(Direct("tcp", echo.port()));
  RecordingObserver observer;
  int index = 0;
  uint32_t budget_ms = 10000;
  std::unique_ptr<TcpSocket> socket =
      NetConnect(testing::kPeerName, &budget_ms, &index, &observer, true);
  ASSERT_NE(socket, nullptr);
  EXPECT_EQ(index, 3);
  EXPECT_EQ(observer.seen, (std::vector<int>{1, 2, 3}));
  EXPECT_TRUE(NetTuneFlag());

  // The tunnel really reaches the listener.
  const char hello[] = "ping";
  uint32_t io_budget_ms = 5000;
  ASSERT_EQ(socket->SendAll(hello, 4, &io_budget_ms, false), 4);
  char back[4] = {};
  ASSERT_EQ(socket->ReceiveExact(back, 4, &io_budget_ms), 4);
  EXPECT_EQ(std::string(back, 4), "ping");
}

TEST_F(NetConnectTest, RefusesWithoutNameEntriesOrCore) {
  RecordingObserver observer;
  EXPECT_EQ(NetConnect(nullptr, nullptr, nullptr, &observer, false), nullptr);
  EXPECT_EQ(NetConnect("", nullptr, nullptr, &observer, false), nullptr);
  EXPECT_EQ(NetConnect("nobody-here", nullptr, nullptr, &observer, false), nullptr);
  AddEntry(Direct("Https"));
  NetShutdown();
  EXPECT_EQ(NetConnect(testing::kPeerName, nullptr, nullptr, &observer, true), nullptr);
  EXPECT_TRUE(NetTuneFlag());  // set even when refused
  EXPECT_TRUE(observer.seen.empty());
}

TEST_F(NetConnectTest, PromptInstallNeedsTheCore) {
  ProxyCredentialPrompt prompt;
  EXPECT_TRUE(NetSetProxyCredentialPrompt(testing::Unowned(prompt)));
  EXPECT_TRUE(NetSetProxyCredentialPrompt(nullptr));
  NetShutdown();
  EXPECT_FALSE(NetSetProxyCredentialPrompt(testing::Unowned(prompt)));
  EXPECT_TRUE(NetSetProxyCredentialPrompt(nullptr));
}

}  // namespace
}  // namespace morvelta
