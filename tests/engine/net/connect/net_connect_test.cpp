// The search over the connect entries: order, budget split, protocol dispatch, a direct
// connection to a loopback listener, and a cancel that ends an attempt from inside.

#include "engine/net/connect/net_connect.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "engine/net/connect/connect_attempt.h"
#include "engine/net/connect/connect_cancel.h"
#include "engine/net/core/tune_flag.h"
#include "engine/net/socket/tcp_socket.h"
#include "tests/engine/net/connect/net_connect_fixture.h"
#include "tests/support/proxies/echo_server.h"

namespace morvelta {
namespace {

using testing::NetConnectTest;
using testing::RecordingObserver;

// The whole text must match, apart from case: a trailing space ("Tcp ") or an extra letter
// ("HttpTnlX") gives kNone. A null or empty text is told apart from an unknown one, as kEmpty
// instead of kNone.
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

// The share is budget / (2 * count), because the search goes over the entries twice, and it is
// raised to 6000 ms when it comes out lower. So 120000 ms over 4 entries gives 120000 / 8 = 15000,
// while 30000 / 8 = 3750 becomes 6000. The largest budget with one entry gives 0x7FFFFFFF, so
// doubling the count must not overflow or turn the result negative.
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

// The index names the entry after which the search begins, so 2 of 3 starts at 3 and wraps to 1,
// for two full rounds. No entry has a protocol that can be tried, yet the observer is asked about
// each one before it is skipped. A failed search leaves the caller's index at 2.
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
  // With two entries, 7 is past the end and -3 is below the range; both act like 0 and begin at
  // entry 1. The null budget is accepted here as well.
  for (int start : {0, 7, -3}) {
    SCOPED_TRACE(start);
    RecordingObserver observer;
    int index = start;
    EXPECT_EQ(NetConnect(testing::kPeerName, nullptr, &index, &observer, false), nullptr);
    EXPECT_EQ(observer.seen, (std::vector<int>{1, 2, 1, 2}));
  }
}

// Entry 2 points at a live echo server and would connect, so the null result shows that the
// observer's false came before the try. It also ends the search as a whole: there is no second
// round, and the index stays 0.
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
  // This entry has the port of the live server too, so it is passed over for its protocol and not
  // for a failed connect. The next one has an empty protocol and is passed over as well, which
  // leaves entry 3 to succeed and to be reported through the index.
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
  // One budget is shared by the send and the receive. Four bytes go out, without the terminator of
  // the text, so the received bytes are compared by length.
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
  // The entry is stored before the core is shut down, so the missing core is what refuses this
  // last call. The fixture's TearDown calls NetShutdown again, so a second shutdown has to be
  // harmless.
  AddEntry(Direct("Https"));
  NetShutdown();
  EXPECT_EQ(NetConnect(testing::kPeerName, nullptr, nullptr, &observer, true), nullptr);
  EXPECT_TRUE(NetTuneFlag());  // set even when refused
  EXPECT_TRUE(observer.seen.empty());
}

// A cancel from another thread ends the attempt from inside whatever it waits for; without it
// each of these would take the attempt's 15 s. The proxies are bare listeners that never
// answer (the connect itself completes in the listen queue).
TEST_F(NetConnectTest, ACancelEndsTheAttemptFromInside) {
  TcpSocket silent;
  // Port 0 lets the system choose a free port, which LocalPort then reports as text. The listener
  // must outlive the loop, since both proxy cases connect to it.
  ASSERT_TRUE(silent.Listen("127.0.0.1", 0, 0, false));
  const auto silent_port = static_cast<uint16_t>(std::stoul(silent.LocalPort()));
  uint16_t refused_port = 0;
  {
    // This listener lives just long enough to be given a port. Once it is gone nobody listens
    // there, so a connect to that port is refused at once.
    TcpSocket closed;
    ASSERT_TRUE(closed.Listen("127.0.0.1", 0, 0, false));
    refused_port = static_cast<uint16_t>(std::stoul(closed.LocalPort()));
  }
  struct Case {
    const char* what;
    Endpoint entry;
    bool proxy;  // the attempt is waiting once the silent listener has a connection
  };
  const Case cases[] = {
      {"an HTTP proxy's answer",
       Endpoint("127.0.0.1", 9, "HttpTnl", nullptr, 0, nullptr, nullptr, 0, "127.0.0.1",
                silent_port, nullptr, nullptr),
       true},
      {"a SOCKS 5 proxy's answer",
       Endpoint("127.0.0.1", 9, "Socks", "127.0.0.1", silent_port, nullptr, nullptr, 5, nullptr, 0,
                nullptr, nullptr),
       true},
      {"the pause between refused connects", Direct("Tcp", refused_port), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case must run with a single stored entry. One left from the case before would be tried
    // first and would change the indexes the observer sees.
    EndpointList(testing::kPeerName, ConfigKey::kCurrentUser).RemoveAllConnect();
    AddEntry(c.entry);
    ConnectCancel cancel;
    RecordingObserver observer;
    std::unique_ptr<TcpSocket> socket;
    // Atomic because the main thread reads it while the connect thread may be writing it. The
    // plain socket pointer needs no such care, as it is read after the join.
    std::atomic<bool> returned{false};
    std::thread connect([&] {
      uint32_t budget_ms = 30000;
      socket = NetConnect(testing::kPeerName, &budget_ms, nullptr, &observer, false, &cancel);
      returned = true;
    });
    if (c.proxy) {
      uint32_t wait_ms = 10000;
      // A readable listener means a connection is in its queue, so the attempt is past the connect
      // and has a proxy that will not answer. Cancelling earlier could hit the connect phase,
      // which is not what these two cases are about.
      ASSERT_EQ(silent.WaitReadable(&wait_ms), 1);
    } else {
      // Inside the first refused try or the pause after it.
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // The attempt must still be running here; otherwise the short time measured below would say
    // nothing about the cancel.
    EXPECT_FALSE(returned);
    const auto cancelled_at = std::chrono::steady_clock::now();
    cancel.Cancel();
    connect.join();
    const auto took = std::chrono::steady_clock::now() - cancelled_at;
    // It ends within 100 ms; the bound leaves room for a loaded machine.
    EXPECT_LT(took, std::chrono::milliseconds(1000));
    EXPECT_EQ(socket, nullptr);
    // One entry and 30000 ms give the attempt 15000 ms, and a second round would report entry 1
    // again. A single 1 therefore shows that the cancel ended the search and not just the attempt.
    EXPECT_EQ(observer.seen, (std::vector<int>{1})) << "no attempt after the cancel";
    if (c.proxy) {
      // Take the connection the attempt left, so the next case waits for its own.
      TcpSocket taken;
      uint32_t accept_ms = 1000;
      EXPECT_EQ(taken.Accept(silent, &accept_ms, false), 1);
    }
  }

  // The entry of the last case is still stored, so an observer that was never asked shows that the
  // cancel is checked before the first attempt, not that there was nothing to try.
  SCOPED_TRACE("cancelled before the call");
  ConnectCancel cancel;
  cancel.Cancel();
  RecordingObserver observer;
  EXPECT_EQ(NetConnect(testing::kPeerName, nullptr, nullptr, &observer, false, &cancel), nullptr);
  EXPECT_TRUE(observer.seen.empty());
}

TEST_F(NetConnectTest, PromptInstallNeedsTheCore) {
  ProxyCredentialPrompt prompt;
  EXPECT_TRUE(NetSetProxyCredentialPrompt(testing::Unowned(prompt)));
  // Null uninstalls the prompt and works with or without the core, while a real prompt is refused
  // after the shutdown. The net layer has no share in the local prompt, so it must be taken out
  // before it goes out of scope.
  EXPECT_TRUE(NetSetProxyCredentialPrompt(nullptr));
  NetShutdown();
  EXPECT_FALSE(NetSetProxyCredentialPrompt(testing::Unowned(prompt)));
  EXPECT_TRUE(NetSetProxyCredentialPrompt(nullptr));
}

}  // namespace
}  // namespace morvelta
