// NetConnect through real proxies from Debian on loopback: the credential exchange against
// squid (407) with a scripted prompt, and SOCKS through dante without authentication. Each
// test runs in a process of its own and starts the proxy it needs; without root the tests are
// skipped (RequireRoot), otherwise a proxy that cannot start fails the test.

#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/servers/proxy_credential_prompt.h"
#include "engine/core/servers/proxy_dialog.h"
#include "tests/engine/net/connect/net_connect_fixture.h"
#include "tests/support/proxies/echo_server.h"
#include "tests/support/proxies/real_proxy.h"
#include "tests/support/proxies/temp_dir.h"

namespace morvelta {
namespace {

constexpr char kSquidUser[] = "kxuser";
// The password holds a colon and a space, so a step that split or cut the login text at either of
// them would make squid refuse it.
constexpr char kSquidPassword[] = "squid:Pw 2";

// Answers the prompt's questions from a script, on the asking thread, typing the given
// credentials into the request's buffers.
struct ScriptedAnswer {
  int answer;
  // Neither text may be null, even for a cancel: both are printed with "%s". They are not owned
  // and must outlive the prompt, which the literals and constants used here do.
  const char* user;
  const char* password;
};

// Stands in for the user at the dialog. The prompt's question arrives as a window message in Post,
// which fills in the request and ends the dialog with the scripted answer, so no real window or
// second thread is needed.
class ScriptedPrompt {
 public:
  explicit ScriptedPrompt(std::vector<ScriptedAnswer> script) : script_(std::move(script)) {
    KXWindow window{&ScriptedPrompt::Post, this};
    dialog_.SetWindow(&window);
  }
  ProxyCredentialPrompt& prompt() { return prompt_; }
  int asked() const { return asked_; }

 private:
  // Static because the window holds a plain function pointer; the object comes back through the
  // user argument, and the last argument carries the address of the request.
  static void Post(void* user, uint32_t msg, uintptr_t /*w*/, intptr_t l) {
    auto* self = static_cast<ScriptedPrompt*>(user);
    if (msg != WM_KX_PROXYAUTH) return;
    auto* request = reinterpret_cast<KXProxyAuthRequest*>(l);
    // The count before the increment picks the answer, and the count goes up even past the end of
    // the script. An unexpected question is thus cancelled instead of left open, and shows up in
    // asked().
    const size_t n = static_cast<size_t>(self->asked_++);
    if (n >= self->script_.size()) {
      self->dialog_.End(ProxyCredentialPrompt::kCancel);
      return;
    }
    const ScriptedAnswer& a = self->script_[n];
    ::snprintf(request->user, request->user_size, "%s", a.user);
    ::snprintf(request->password, request->password_size, "%s", a.password);
    self->dialog_.End(a.answer);
  }

  std::vector<ScriptedAnswer> script_;
  int asked_ = 0;
  ProxyDialog dialog_;
  // Built on dialog_, so it has to be declared after it; it is then also destroyed first.
  ProxyCredentialPrompt prompt_{dialog_};
};

class RealProxyConnectTest : public testing::NetConnectTest {
 protected:
  void SetUp() override {
    testing::NetConnectTest::SetUp();
    // The base is set up before this check because TearDown runs for a skipped test too. In that
    // case dir_ and proxy_ stay null and the echo server was never started, which TearDown must
    // cope with.
    if (!kx::testing::RequireRoot()) return;
    ASSERT_TRUE(echo_.Start());
    dir_ = std::make_unique<kx::testing::TempDir>("kx-netconnect");
    ASSERT_FALSE(dir_->path().empty());
  }
  void TearDown() override {
    if (proxy_) proxy_->Stop();
    echo_.Stop();
    testing::NetConnectTest::TearDown();
  }

  uint16_t StartSquid() {
    std::string error;
    proxy_ = kx::testing::StartSquid(dir_->path(), kSquidUser, kSquidPassword, &error);
    // ASSERT macros need a void function, so a failed start is recorded here and reported as port
    // 0, on which the caller then stops the test.
    if (!proxy_) ADD_FAILURE() << "cannot start squid: " << error;
    return proxy_ ? proxy_->port() : 0;
  }
  uint16_t StartDante() {
    std::string error;
    proxy_ = kx::testing::StartDante(dir_->path(), false, &error);
    if (!proxy_) ADD_FAILURE() << "cannot start dante: " << error;
    return proxy_ ? proxy_->port() : 0;
  }

  // The target is the echo server and squid is the way to it. Null credentials leave the entry
  // with nothing to offer when squid answers 407.
  void AddHttpEntry(uint16_t proxy_port, const char* user, const char* password) {
    AddEntry(Endpoint("127.0.0.1", echo_.port(), "HttpTnl", nullptr, 0, nullptr, nullptr, 0,
                      "127.0.0.1", proxy_port, user, password));
  }

  std::unique_ptr<TcpSocket> Connect(int* index = nullptr) {
    // With the single entry these tests store, 12000 / (2 * 1) gives each attempt 6000 ms, which
    // is exactly the floor.
    uint32_t budget_ms = 12000;
    return NetConnect(testing::kPeerName, &budget_ms, index, nullptr, true);
  }

  // Bytes that come back prove that the tunnel goes through to the echo server, not merely that
  // the proxy accepted the connection. A failed ASSERT leaves this helper but not the calling
  // test.
  static void ExpectEcho(TcpSocket& socket) {
    uint32_t budget_ms = 5000;
    ASSERT_EQ(socket.SendAll("tunnel", 6, &budget_ms, false), 6);
    char back[6] = {};
    ASSERT_EQ(socket.ReceiveExact(back, 6, &budget_ms), 6);
    EXPECT_EQ(std::string(back, 6), "tunnel");
  }

  kx::testing::EchoServer echo_;
  // Declared before proxy_, so the directory the proxy was started with is removed after the proxy
  // object is gone.
  std::unique_ptr<kx::testing::TempDir> dir_;
  std::unique_ptr<kx::testing::RealProxy> proxy_;
};

TEST_F(RealProxyConnectTest, SquidCancelledPromptMakesLaterConnectsFailWithoutAsking) {
  const uint16_t port = StartSquid();
  ASSERT_NE(port, 0);
  AddHttpEntry(port, nullptr, nullptr);
  ScriptedPrompt scripted({{ProxyCredentialPrompt::kCancel, "", ""}});
  ASSERT_TRUE(NetSetProxyCredentialPrompt(testing::Unowned(scripted.prompt())));
  EXPECT_EQ(Connect(), nullptr);
  EXPECT_EQ(scripted.asked(), 1);
  EXPECT_EQ(Connect(), nullptr);
  // Still 1: the cancel was remembered for this proxy, so the second connect failed without a
  // question. The first count of 1 also covers the second round inside one NetConnect call, which
  // did not ask again either.
  EXPECT_EQ(scripted.asked(), 1);
}

TEST_F(RealProxyConnectTest, SquidUseAnswerCachesTheCredentials) {
  const uint16_t port = StartSquid();
  ASSERT_NE(port, 0);
  AddHttpEntry(port, "kxuser", "wrong");
  // Three logins are tried in turn: the entry's own "wrong", the first answer and the second
  // answer. Squid refuses the first two with 407, and each refusal leads to a question, hence two
  // questions in all.
  ScriptedPrompt scripted({{ProxyCredentialPrompt::kUse, kSquidUser, "still wrong"},
                           {ProxyCredentialPrompt::kUse, kSquidUser, kSquidPassword}});
  ASSERT_TRUE(NetSetProxyCredentialPrompt(testing::Unowned(scripted.prompt())));
  int index = 0;
  std::unique_ptr<TcpSocket> socket = Connect(&index);
  ASSERT_NE(socket, nullptr);
  EXPECT_EQ(index, 1);
  EXPECT_EQ(scripted.asked(), 2);  // 407 after the first answer asks again
  ExpectEcho(*socket);
  socket.reset();

  // The cache now serves the next connect; the entry itself is as it was.
  socket = Connect();
  ASSERT_NE(socket, nullptr);
  EXPECT_EQ(scripted.asked(), 2);
  // kUse leaves the stored entry alone, so its wrong password is still there; the working one is
  // held in the cache, and that is what spared the last connect a question.
  EXPECT_STREQ(StoredEntry(1)->GetHttpProxyPassword(), "wrong");
  EXPECT_EQ(ProxyCredentialCache::Get().Count(), 1u);
}

TEST_F(RealProxyConnectTest, SquidUseAndSaveRewritesTheStoredEntry) {
  const uint16_t port = StartSquid();
  ASSERT_NE(port, 0);
  AddHttpEntry(port, nullptr, nullptr);
  ScriptedPrompt scripted({{ProxyCredentialPrompt::kUseAndSave, kSquidUser, kSquidPassword}});
  ASSERT_TRUE(NetSetProxyCredentialPrompt(testing::Unowned(scripted.prompt())));
  std::unique_ptr<TcpSocket> socket = Connect();
  ASSERT_NE(socket, nullptr);
  ExpectEcho(*socket);

  std::unique_ptr<Endpoint> stored = StoredEntry(1);
  ASSERT_NE(stored, nullptr);
  EXPECT_STREQ(stored->GetHttpProxyUser(), kSquidUser);
  EXPECT_STREQ(stored->GetHttpProxyPassword(), kSquidPassword);
  // Saved credentials go into the entry and not into the cache, so the connect at the end can
  // succeed only through what was stored.
  EXPECT_EQ(ProxyCredentialCache::Get().Count(), 0u);
  // Sealed at rest: the password is not in the store file as typed.
  const std::string dump = Sqlite3(".dump");
  // Finding the field name first shows that the dump does contain the proxy password entry.
  // Without that, a missing password text could just mean that nothing had been written.
  EXPECT_NE(dump.find("HTTP Proxy Password"), std::string::npos);
  EXPECT_EQ(dump.find(kSquidPassword), std::string::npos);

  // The saved entry works on its own, no question asked.
  socket.reset();
  EXPECT_NE(Connect(), nullptr);
  EXPECT_EQ(scripted.asked(), 1);
}

// With nobody to ask, the 407 cannot be answered and the connect fails instead of waiting.
TEST_F(RealProxyConnectTest, SquidWithoutPromptFails) {
  const uint16_t port = StartSquid();
  ASSERT_NE(port, 0);
  AddHttpEntry(port, nullptr, nullptr);
  EXPECT_EQ(Connect(), nullptr);
}

TEST_F(RealProxyConnectTest, DanteWithoutAuthenticationForEachVersion) {
  const uint16_t port = StartDante();
  ASSERT_NE(port, 0);
  for (uint8_t version : {4, 5, 0}) {
    // The cast makes the trace show a number; a uint8_t would be printed as a character.
    SCOPED_TRACE(static_cast<int>(version));
    // Without this, an entry of an earlier version would be tried first and could hide a failure
    // of the version under test.
    EndpointList(testing::kPeerName, ConfigKey::kCurrentUser).RemoveAllConnect();
    AddEntry(Endpoint("127.0.0.1", echo_.port(), "socks", "127.0.0.1", port, nullptr, nullptr,
                      version, nullptr, 0, nullptr, nullptr));
    std::unique_ptr<TcpSocket> socket = Connect();
    ASSERT_NE(socket, nullptr);
    ExpectEcho(*socket);
  }
}

}  // namespace
}  // namespace morvelta
