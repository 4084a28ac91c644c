#include "engine/net/ping/ping.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <deque>
#include <string>
#include <thread>
#include <vector>

#include "engine/net/core/handshake_io.h"
#include "engine/net/core/net_core.h"
#include "engine/net/core/net_core_constants.h"
#include "engine/net/core/ping_sources.h"
#include "engine/net/handshake/handshake_constants.h"
#include "engine/net/handshake/ping_hello.h"
#include "platform/sys/unique_fd.h"
#include "tests/engine/net/core/net_core_fixture.h"

namespace morvelta {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;
using testing::kOwnName;
using testing::NetCoreTest;

Endpoint Way(const char* host, uint16_t port, const char* protocol = "Tcp") {
  return Endpoint(host, port, protocol, nullptr, 0, nullptr, nullptr, 0, nullptr, 0, nullptr,
                  nullptr);
}

class PingTest : public NetCoreTest {
 protected:
  // Pointers into a deque stay put while it grows.
  std::vector<Endpoint*> Pointers() {
    std::vector<Endpoint*> out;
    for (Endpoint& e : ways_) out.push_back(&e);
    return out;
  }

  std::deque<Endpoint> ways_;
};

TEST_F(PingTest, RefusedArgumentsAnswerZeroWithoutConnecting) {
  auto target = testing::ListenOnLoopback();
  ASSERT_NE(target, nullptr);
  const uint16_t port = testing::PortOf(*target);
  const std::string long_name(256, 'n');
  struct Case {
    const char* what;
    std::vector<const char*> protocols;  // null: an endpoint without a record
    uint32_t budget_ms;
    const char* name;
  };
  const Case cases[] = {
      {"budget 999", {"Tcp"}, 999, "peer"},
      {"budget 60001", {"Tcp"}, 60001, "peer"},
      {"one SOCKS way", {"Tcp", "Socks", "Tcp"}, 2000, "peer"},
      {"SOCKS in lower case", {"socks"}, 2000, "peer"},
      {"endpoint without record", {"Tcp", nullptr}, 2000, "peer"},
      {"no endpoints", {}, 2000, "peer"},
      {"no name", {"Tcp"}, 2000, nullptr},
      {"name over 255 characters", {"Tcp"}, 2000, long_name.c_str()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ways_.clear();
    for (const char* protocol : c.protocols) {
      ways_.push_back(protocol ? Way("127.0.0.1", port, protocol) : Endpoint());
    }
    std::vector<Endpoint*> endpoints = Pointers();
    std::vector<Endpoint*> reached(endpoints.size() + 1, nullptr);
    uint32_t budget_ms = c.budget_ms;
    EXPECT_EQ(NetPing(endpoints.data(), reached.data(), static_cast<int>(endpoints.size()), c.name,
                      &budget_ms),
              0);
    uint32_t wait_ms = 100;
    EXPECT_EQ(target->WaitReadable(&wait_ms), 0) << "a connection was made";
  }
}

TEST_F(PingTest, TwentyFiveEndpointsArePingedAsTheFirstTwenty) {
  StartEngine();
  for (int i = 0; i < 25; ++i) ways_.push_back(Way("127.0.0.1", port_));
  std::vector<Endpoint*> endpoints = Pointers();
  std::vector<Endpoint*> reached(25, nullptr);
  uint32_t budget_ms = 10000;
  ASSERT_EQ(NetPing(endpoints.data(), reached.data(), 25, "peer", &budget_ms), 20);
  for (size_t i = 0; i < 20; ++i) EXPECT_EQ(reached[i], endpoints[i]) << i;
  for (size_t i = 20; i < 25; ++i) EXPECT_EQ(reached[i], nullptr) << i;
  // Twenty answers on loopback may all come within one millisecond of the clock.
  EXPECT_LE(budget_ms, 10000u);
}

TEST_F(PingTest, ResponderIsReachedAndSilentAcceptorIsNot) {
  StartEngine();
  auto silent = testing::ListenOnLoopback();
  ASSERT_NE(silent, nullptr);
  ways_.push_back(Way("127.0.0.1", testing::PortOf(*silent)));
  ways_.push_back(Way("127.0.0.1", port_, "TCP"));
  std::vector<Endpoint*> endpoints = Pointers();
  std::vector<Endpoint*> reached(2, nullptr);
  uint32_t budget_ms = 1000;
  const auto start = steady_clock::now();
  ASSERT_EQ(NetPing(endpoints.data(), reached.data(), 2, "peer", &budget_ms), 1);
  EXPECT_LT(steady_clock::now() - start, milliseconds(1000 + 10000));
  EXPECT_EQ(reached[0], endpoints[1]);
  // The silent acceptor kept the ping waiting for the whole budget.
  EXPECT_LT(budget_ms, 200u);
}

TEST_F(PingTest, ResponderEchoesTheHelloByteForByteAndHoldsTheConnection) {
  StartEngine();
  std::vector<uint8_t> hello;
  ASSERT_TRUE(BuildPingHello(std::string(255, 'n'), hello));
  auto client = Connect();
  uint32_t budget_ms = 5000;
  ASSERT_TRUE(SendHandshake(*client, hello, &budget_ms));
  std::vector<uint8_t> echo;
  budget_ms = 5000;
  ASSERT_TRUE(ReceiveHandshake(*client, &budget_ms, echo));
  EXPECT_EQ(echo, hello);
  // Still open after the echo.
  EXPECT_EQ(AwaitByteOrClose(*client, 300), 0);
  // Shutdown ends the hold instead of waiting out its 5 s.
  const auto start = steady_clock::now();
  NetShutdown();
  EXPECT_LT(steady_clock::now() - start, milliseconds(2000));
  EXPECT_EQ(AwaitByteOrClose(*client, 5000), -1);
}

// A caller pings its peer before every call. Were each echo held for its full 5 s after the
// pinging side closed, back-to-back pings would take every connection handler, and the
// connections that follow (the call's streams, the next ping) would be closed unanswered.
TEST_F(PingTest, ResponderLetsGoOnceThePingingSideCloses) {
  StartEngine();
  std::vector<uint8_t> hello;
  ASSERT_TRUE(BuildPingHello("peer", hello));
  const auto ping = [&] {
    auto client = Connect();
    uint32_t budget_ms = 5000;
    std::vector<uint8_t> echo;
    const bool answered = SendHandshake(*client, hello, &budget_ms) &&
                          ReceiveHandshake(*client, &budget_ms, echo) && echo == hello;
    client->Close();
    return answered;
  };
  for (size_t i = 0; i < kMaxConnectionHandlers; ++i) ASSERT_TRUE(ping()) << i;
  // Well inside the 5 s hold.
  for (int i = 0; i < 40 && NetConnectionHandlerCount() > 0; ++i) {
    std::this_thread::sleep_for(milliseconds(50));
  }
  EXPECT_EQ(NetConnectionHandlerCount(), 0u);
  EXPECT_TRUE(ping());
}

// A peer's ping of this endpoint comes from where the peer's connections will come from; the
// session asks for it before it lets a caller's streams in. Pings naming anyone else say
// nothing about this endpoint's peers.
TEST_F(PingTest, ResponderNotesWhereAPingNamingThisEndpointCameFrom) {
  StartEngine();
  PingSources::Get().Clear();
  struct Case {
    const char* source;
    std::string name;
  };
  const Case cases[] = {{"127.0.0.2", kOwnName}, {"127.0.0.3", "someone-else"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    std::vector<uint8_t> hello;
    ASSERT_TRUE(BuildPingHello(c.name, hello));
    kx::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in from{};
    from.sin_family = AF_INET;
    ::inet_pton(AF_INET, c.source, &from.sin_addr);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(port_);
    ASSERT_EQ(::bind(fd.get(), reinterpret_cast<sockaddr*>(&from), sizeof from), 0);
    ASSERT_EQ(::connect(fd.get(), reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
    ASSERT_EQ(::send(fd.get(), hello.data(), hello.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(hello.size()));
    // The echo comes after the note.
    std::vector<uint8_t> echo(hello.size());
    const timeval limit{5, 0};
    ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ASSERT_EQ(::recv(fd.get(), echo.data(), echo.size(), MSG_WAITALL),
              static_cast<ssize_t>(echo.size()));
  }
  EXPECT_EQ(PingSources::Get().Recent(60000), std::vector<std::string>{"127.0.0.2"});
}

TEST_F(PingTest, ResponderNameIsTakenOnceListening) {
  StartEngine();
  // The responder's name is taken once listening.
  EXPECT_EQ(NetRegisterHandshakeHandler(
                kPingHandshakeName, [](void*, std::shared_ptr<TcpSocket>, std::vector<uint8_t>) {},
                nullptr, false),
            -1);
}

}  // namespace
}  // namespace morvelta
