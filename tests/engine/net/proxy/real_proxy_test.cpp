// The handshakes against real proxies from Debian (dante, tinyproxy, squid) on loopback, each
// followed by an echo round trip through the tunnel. ctest runs every test in a process of its
// own, so each proxy is started on first use and stopped once at the end of the program.
// Without root every test is skipped (RequireRoot); otherwise a proxy that cannot be started
// fails the test.

#include "tests/support/proxies/real_proxy.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "engine/net/proxy/proxy_connect.h"
#include "tests/support/proxies/echo_server.h"
#include "tests/support/proxies/temp_dir.h"

namespace morvelta {
namespace {

using kx::testing::RealProxy;

constexpr char kSocksUser[] = "kxsocks";
constexpr char kSocksPassword[] = "kx-socks-Pw1";
constexpr char kSquidUser[] = "kxuser";
constexpr char kSquidPassword[] = "squid:Pw 2";
constexpr uint32_t kHandshakeBudgetMs = 5000;

enum class ProxyKind { kDante, kDanteUser, kTinyproxy, kSquid, kCount };

class RealProxies : public ::testing::Environment {
 public:
  static RealProxies* instance;

  // The running proxy, started on first use; fails the current test when it cannot start.
  RealProxy* Get(ProxyKind kind) {
    auto& slot = proxies_[static_cast<int>(kind)];
    if (slot) return slot.get();
    std::string error;
    if (dir_ == nullptr) dir_ = std::make_unique<kx::testing::TempDir>("kx-proxy-tests");
    if (dir_->path().empty()) {
      ADD_FAILURE() << "cannot make a temporary folder";
      return nullptr;
    }
    const std::string& dir = dir_->path();
    switch (kind) {
      case ProxyKind::kDante:
        slot = kx::testing::StartDante(dir, false, &error);
        break;
      case ProxyKind::kDanteUser:
        if (kx::testing::EnsureSocksAccount(kSocksUser, kSocksPassword, &error)) {
          slot = kx::testing::StartDante(dir, true, &error);
        }
        break;
      case ProxyKind::kTinyproxy:
        slot = kx::testing::StartTinyproxy(dir, &error);
        break;
      case ProxyKind::kSquid:
        slot = kx::testing::StartSquid(dir, kSquidUser, kSquidPassword, &error);
        break;
      case ProxyKind::kCount:
        break;
    }
    if (!slot) ADD_FAILURE() << "cannot start the proxy: " << error;
    return slot.get();
  }

  uint16_t EchoPort() {
    if (!echo_) {
      echo_ = std::make_unique<kx::testing::EchoServer>();
      if (!echo_->Start()) ADD_FAILURE() << "cannot start the echo target";
    }
    return echo_->port();
  }

  void TearDown() override {
    // Squid takes a second to shut down; let all of them wind down side by side.
    for (auto& proxy : proxies_) {
      if (proxy) proxy->RequestStop();
    }
    for (auto& proxy : proxies_) {
      if (proxy) proxy->Stop();
      proxy.reset();
    }
    if (echo_) echo_->Stop();
    echo_.reset();
    dir_.reset();
  }

 private:
  std::unique_ptr<kx::testing::TempDir> dir_;
  std::unique_ptr<RealProxy> proxies_[static_cast<int>(ProxyKind::kCount)];
  std::unique_ptr<kx::testing::EchoServer> echo_;
};

RealProxies* RealProxies::instance =
    static_cast<RealProxies*>(::testing::AddGlobalTestEnvironment(new RealProxies));

class RealProxyTest : public ::testing::Test {
 protected:
  void SetUp() override { kx::testing::RequireRoot(); }

  // A fresh connection to the proxy; null (and a failure) when there is none.
  std::unique_ptr<TcpSocket> ConnectTo(ProxyKind kind) {
    RealProxy* proxy = RealProxies::instance->Get(kind);
    if (proxy == nullptr) return nullptr;
    auto socket = std::make_unique<TcpSocket>();
    uint32_t budget_ms = kHandshakeBudgetMs;
    if (!socket->Connect("127.0.0.1", proxy->port(), &budget_ms, true)) {
      ADD_FAILURE() << "cannot connect to the proxy on port " << proxy->port();
      return nullptr;
    }
    return socket;
  }

  uint16_t echo_port() { return RealProxies::instance->EchoPort(); }

  // A message out and back through the tunnel, so that no handshake byte was left over.
  static void ExpectEcho(TcpSocket& tunnel) {
    const std::string message = "through the tunnel \r\n\r\n and back";
    uint32_t budget_ms = kHandshakeBudgetMs;
    ASSERT_EQ(tunnel.SendAll(message.data(), static_cast<int>(message.size()), &budget_ms, true),
              static_cast<int>(message.size()));
    std::string echoed(message.size(), '\0');
    ASSERT_EQ(tunnel.ReceiveExact(echoed.data(), static_cast<int>(echoed.size()), &budget_ms),
              static_cast<int>(echoed.size()));
    EXPECT_EQ(echoed, message);
  }
};

TEST_F(RealProxyTest, Socks4GrantedByDanteAndRefusedByTheUsernameOnlyInstance) {
  auto open = ConnectTo(ProxyKind::kDante);
  ASSERT_NE(open, nullptr);
  uint32_t budget_ms = kHandshakeBudgetMs;
  ASSERT_TRUE(ConnectSocks4(*open, "127.0.0.1", echo_port(), &budget_ms));
  ExpectEcho(*open);

  auto closed = ConnectTo(ProxyKind::kDanteUser);
  ASSERT_NE(closed, nullptr);
  budget_ms = kHandshakeBudgetMs;
  EXPECT_FALSE(ConnectSocks4(*closed, "127.0.0.1", echo_port(), &budget_ms));
}

TEST_F(RealProxyTest, Socks5WithoutAuthenticationThroughDante) {
  auto socket = ConnectTo(ProxyKind::kDante);
  ASSERT_NE(socket, nullptr);
  uint32_t budget_ms = kHandshakeBudgetMs;
  ASSERT_EQ(ConnectSocks5(*socket, "127.0.0.1", echo_port(), "", "", &budget_ms), kProxyConnected);
  ExpectEcho(*socket);
}

TEST_F(RealProxyTest, Socks5CredentialsAgainstDante) {
  struct Case {
    const char* name;
    std::string user;
    std::string password;
    int answer;
  };
  const Case cases[] = {
      {"none offered", "", "", kProxyNeedsCredentials},
      {"wrong password", kSocksUser, "not-the-password", kProxyNeedsCredentials},
      {"unknown user", "kx-nobody-here", kSocksPassword, kProxyNeedsCredentials},
      {"right ones", kSocksUser, kSocksPassword, kProxyConnected},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto socket = ConnectTo(ProxyKind::kDanteUser);
    ASSERT_NE(socket, nullptr);
    uint32_t budget_ms = kHandshakeBudgetMs;
    // "localhost" goes to dante as a domain name and is resolved there.
    ASSERT_EQ(ConnectSocks5(*socket, "localhost", echo_port(), c.user, c.password, &budget_ms),
              c.answer);
    if (c.answer == kProxyConnected) ExpectEcho(*socket);
  }
}

TEST_F(RealProxyTest, HttpConnectThroughTinyproxy) {
  auto socket = ConnectTo(ProxyKind::kTinyproxy);
  ASSERT_NE(socket, nullptr);
  uint32_t budget_ms = kHandshakeBudgetMs;
  ASSERT_EQ(ConnectHttpProxy(*socket, "127.0.0.1", echo_port(), "", "", &budget_ms),
            kProxyConnected);
  ExpectEcho(*socket);
}

TEST_F(RealProxyTest, SquidAsksForCredentialsThenTunnelsWithTheRightOnes) {
  struct Case {
    const char* name;
    std::string user;
    std::string password;
    int answer;
  };
  const Case cases[] = {
      {"none offered", "", "", kProxyNeedsCredentials},
      {"wrong password", kSquidUser, "wrong", kProxyNeedsCredentials},
      {"right ones", kSquidUser, kSquidPassword, kProxyConnected},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto socket = ConnectTo(ProxyKind::kSquid);
    ASSERT_NE(socket, nullptr);
    uint32_t budget_ms = kHandshakeBudgetMs;
    ASSERT_EQ(ConnectHttpProxy(*socket, "127.0.0.1", echo_port(), c.user, c.password, &budget_ms),
              c.answer);
    if (c.answer == kProxyConnected) ExpectEcho(*socket);
  }
}

}  // namespace
}  // namespace morvelta
