// NetConnect paths that end at a server: each connection carries a transport hello to the
// test broker (kxbroker) and must get its reply, so the tunnel is checked end to end. Through
// dante's username-only instance with a "Socks" entry of version 0 (SOCKS 4 is refused there,
// then SOCKS 5 with the entry's credentials), through tinyproxy ("HttpTnl"), with CONNECT sent
// to the broker itself ("HttpTnlMsq"), and through squid from two threads at once that both
// need credentials: one question, the second connect takes the cached answer. The real
// proxies need root; the tests that use them are skipped without it.

#include <gtest/gtest.h>
#include <string.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/servers/proxy_credential_prompt.h"
#include "engine/core/servers/proxy_dialog.h"
#include "engine/net/core/handshake_io.h"
#include "engine/net/handshake/handshake_constants.h"
#include "engine/net/handshake/handshake_header.h"
#include "engine/net/handshake/handshake_message.h"
#include "engine/net/handshake/transport_hello.h"
#include "tests/engine/net/connect/net_connect_fixture.h"
#include "tests/support/broker/test_broker.h"
#include "tests/support/proxies/real_proxy.h"
#include "tests/support/proxies/temp_dir.h"

namespace morvelta {
namespace {

constexpr char kOwnName[] = "netconnect-self";
constexpr char kCredential[] = "00112233445566778899AABBCCDDEEFFkey";
constexpr char kSocksUser[] = "kxsocks";
constexpr char kSocksPassword[] = "kx-socks-Pw1";
constexpr char kSquidUser[] = "kxuser";
constexpr char kSquidPassword[] = "squid:Pw 2";
constexpr uint32_t kConnectBudgetMs = 15000;
constexpr uint32_t kWaitMs = 5000;

class BrokerConnectTest : public testing::NetConnectTest {
 protected:
  void SetUp() override {
    testing::NetConnectTest::SetUp();
    kx::testing::TestBrokerOptions options;
    // The hello's target is the name NetConnect was given.
    options.name = testing::kPeerName;
    options.keepalives = false;
    std::string error;
    broker_ = kx::testing::TestBroker::Start(options, &error);
    ASSERT_NE(broker_, nullptr) << error;
    dir_ = std::make_unique<kx::testing::TempDir>("kx-broker-connect");
    ASSERT_FALSE(dir_->path().empty());
  }
  void TearDown() override {
    if (proxy_) proxy_->Stop();
    if (broker_) {
      EXPECT_TRUE(broker_->Stop()) << broker_->Log();
    }
    testing::NetConnectTest::TearDown();
  }

  std::unique_ptr<TcpSocket> Connect(ConnectObserver* observer = nullptr) {
    uint32_t budget_ms = kConnectBudgetMs;
    return NetConnect(testing::kPeerName, &budget_ms, nullptr, observer, true);
  }

  // A transport hello of `direction` on the connection and the broker's reply to it.
  static void ExpectTransportLink(TcpSocket& socket, uint8_t direction) {
    TransportHello hello{direction, kOwnName, kCredential, testing::kPeerName};
    std::vector<uint8_t> body;
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(BuildTransportHelloBody(hello, body));
    ASSERT_TRUE(BuildHandshake(kTransportHandshakeName, kTransportHandshakeVersion, body, bytes));
    uint32_t budget_ms = kWaitMs;
    ASSERT_TRUE(SendHandshake(socket, bytes, &budget_ms));
    std::vector<uint8_t> answer;
    ASSERT_TRUE(ReceiveHandshake(socket, &budget_ms, answer));
    HandshakeHeader header;
    ASSERT_TRUE(DecodeHandshakeHeader(answer, header));
    EXPECT_EQ(header.Name(), kTransportHandshakeName);
    TransportHelloReply reply;
    ASSERT_TRUE(ParseTransportHelloReplyBody(HandshakeBody(answer), header.version, reply));
    EXPECT_EQ(reply.role, 1 - direction);
    EXPECT_EQ(reply.result, kTransportReplyAccepted);
  }

  // The one hello the broker saw, from us, through a CONNECT it answered or not.
  void ExpectOneHello(bool through_connect) {
    const kx::testing::BrokerSeen seen = broker_->Report();
    ASSERT_EQ(seen.hellos.size(), 1u);
    EXPECT_EQ(seen.hellos[0].name, kOwnName);
    EXPECT_EQ(seen.hellos[0].target, testing::kPeerName);
    EXPECT_TRUE(seen.hellos[0].key);
    EXPECT_EQ(seen.hellos[0].through_connect, through_connect);
  }

  std::unique_ptr<kx::testing::TestBroker> broker_;
  std::unique_ptr<kx::testing::TempDir> dir_;
  std::unique_ptr<kx::testing::RealProxy> proxy_;
};

TEST_F(BrokerConnectTest, HttpTnlMsqSendsConnectToTheServerItself) {
  AddEntry(Endpoint("127.0.0.1", broker_->port(), "HttpTnlMsq", nullptr, 0, nullptr, nullptr, 0,
                    nullptr, 0, nullptr, nullptr));
  std::unique_ptr<TcpSocket> socket = Connect();
  ASSERT_NE(socket, nullptr);
  ASSERT_NO_FATAL_FAILURE(ExpectTransportLink(*socket, kLinkSenderWrites));
  ExpectOneHello(true);
  EXPECT_EQ(broker_->Report().Counter("connects"), 1u);
}

TEST_F(BrokerConnectTest, DanteUsernameOnlyRefusesSocks4ThenTakesSocks5WithTheEntrysCredentials) {
  if (!kx::testing::RequireRoot()) return;
  std::string error;
  ASSERT_TRUE(kx::testing::EnsureSocksAccount(kSocksUser, kSocksPassword, &error)) << error;
  proxy_ = kx::testing::StartDante(dir_->path(), true, &error);
  ASSERT_NE(proxy_, nullptr) << error;
  const auto entry = [&](uint8_t version) {
    return Endpoint("127.0.0.1", broker_->port(), "Socks", "127.0.0.1", proxy_->port(), kSocksUser,
                    kSocksPassword, version, nullptr, 0, nullptr, nullptr);
  };
  // SOCKS 4 alone is refused by this instance (it answers 91)...
  AddEntry(entry(4));
  EXPECT_EQ(Connect(), nullptr);
  EXPECT_EQ(broker_->Report().hellos.size(), 0u);
  // ...so version 0, which tries SOCKS 4 first, gets through with SOCKS 5.
  EndpointList(testing::kPeerName, ConfigKey::kCurrentUser).RemoveAllConnect();
  AddEntry(entry(0));
  std::unique_ptr<TcpSocket> socket = Connect();
  ASSERT_NE(socket, nullptr);
  ASSERT_NO_FATAL_FAILURE(ExpectTransportLink(*socket, kLinkSenderReads));
  ExpectOneHello(false);
}

TEST_F(BrokerConnectTest, TinyproxyThroughHttpTnl) {
  if (!kx::testing::RequireRoot()) return;
  std::string error;
  proxy_ = kx::testing::StartTinyproxy(dir_->path(), &error);
  ASSERT_NE(proxy_, nullptr) << error;
  AddEntry(Endpoint("127.0.0.1", broker_->port(), "HttpTnl", nullptr, 0, nullptr, nullptr, 0,
                    "127.0.0.1", proxy_->port(), nullptr, nullptr));
  std::unique_ptr<TcpSocket> socket = Connect();
  ASSERT_NE(socket, nullptr);
  ASSERT_NO_FATAL_FAILURE(ExpectTransportLink(*socket, kLinkSenderWrites));
  ExpectOneHello(false);
}

// Answers the first question with squid's credentials, but only once the other connect has
// started its own attempt, and only after giving it time to meet squid's 407 and wait for
// the credential lock.
class LateAnswerPrompt {
 public:
  LateAnswerPrompt() {
    KXWindow window{&LateAnswerPrompt::Post, this};
    dialog_.SetWindow(&window);
  }
  ProxyCredentialPrompt& prompt() { return prompt_; }
  int asked() const { return asked_.load(); }

  void OtherAttemptStarted() {
    std::lock_guard lock(mutex_);
    other_started_ = true;
    changed_.notify_all();
  }

 private:
  static void Post(void* user, uint32_t msg, uintptr_t /*w*/, intptr_t l) {
    auto* self = static_cast<LateAnswerPrompt*>(user);
    if (msg != WM_KX_PROXYAUTH) return;
    auto* request = reinterpret_cast<KXProxyAuthRequest*>(l);
    if (self->asked_.fetch_add(1) != 0) {
      self->dialog_.End(ProxyCredentialPrompt::kCancel);
      return;
    }
    {
      std::unique_lock lock(self->mutex_);
      self->changed_.wait_for(lock, std::chrono::seconds(10), [&] { return self->other_started_; });
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ::snprintf(request->user, request->user_size, "%s", kSquidUser);
    ::snprintf(request->password, request->password_size, "%s", kSquidPassword);
    self->dialog_.End(ProxyCredentialPrompt::kUse);
  }

  std::atomic<int> asked_{0};
  std::mutex mutex_;
  std::condition_variable changed_;
  bool other_started_ = false;
  ProxyDialog dialog_;
  ProxyCredentialPrompt prompt_{dialog_};
};

// Tells the prompt when the second connect begins its attempt.
class StartSignal : public ConnectObserver {
 public:
  explicit StartSignal(LateAnswerPrompt& prompt) : prompt_(prompt) {}
  bool OnAttempt(int /*index*/, const Endpoint& /*endpoint*/) override {
    prompt_.OtherAttemptStarted();
    return true;
  }

 private:
  LateAnswerPrompt& prompt_;
};

TEST_F(BrokerConnectTest, TwoConnectsThroughSquidAskOneQuestion) {
  if (!kx::testing::RequireRoot()) return;
  std::string error;
  proxy_ = kx::testing::StartSquid(dir_->path(), kSquidUser, kSquidPassword, &error);
  ASSERT_NE(proxy_, nullptr) << error;
  AddEntry(Endpoint("127.0.0.1", broker_->port(), "HttpTnl", nullptr, 0, nullptr, nullptr, 0,
                    "127.0.0.1", proxy_->port(), nullptr, nullptr));
  LateAnswerPrompt scripted;
  ASSERT_TRUE(NetSetProxyCredentialPrompt(testing::Unowned(scripted.prompt())));

  std::unique_ptr<TcpSocket> first;
  std::unique_ptr<TcpSocket> second;
  std::thread asking([&] { first = Connect(); });
  // The second connect starts once the first is asking.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (scripted.asked() == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  StartSignal signal(scripted);
  std::thread waiting([&] { second = Connect(&signal); });
  asking.join();
  waiting.join();

  EXPECT_EQ(scripted.asked(), 1);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(ProxyCredentialCache::Get().Count(), 1u);
  // Both tunnels reach the broker: they become the two links of one client.
  ASSERT_NO_FATAL_FAILURE(ExpectTransportLink(*first, kLinkSenderWrites));
  ASSERT_NO_FATAL_FAILURE(ExpectTransportLink(*second, kLinkSenderReads));
  EXPECT_TRUE(broker_->WaitLinks(kOwnName, kWaitMs));
}

}  // namespace
}  // namespace morvelta
