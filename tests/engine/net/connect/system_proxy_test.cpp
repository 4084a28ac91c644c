// The system proxy from the environment, its text form and the attempt it leads to. Parse
// level only: nothing here connects.

#include "engine/net/connect/system_proxy.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "engine/net/connect/connect_attempt.h"

namespace morvelta {
namespace {

// The names that are cleared around each test. One that is set on the machine running the tests
// could otherwise outrank the value under test.
constexpr const char* kVariables[] = {"ALL_PROXY",   "all_proxy",  "HTTPS_PROXY",
                                      "https_proxy", "HTTP_PROXY", "http_proxy"};

class SystemProxyTest : public ::testing::Test {
 protected:
  void SetUp() override { ClearAll(); }
  void TearDown() override { ClearAll(); }
  // The environment belongs to the whole process, so it is cleared after a test as well as before.
  // Values that were set earlier are not restored.
  static void ClearAll() {
    for (const char* name : kVariables) ::unsetenv(name);
  }
};

TEST_F(SystemProxyTest, VariablesGiveTheTextForms) {
  struct Case {
    const char* variable;
    const char* value;
    const char* text;
  };
  const Case cases[] = {
      {nullptr, nullptr, ""},
      {"ALL_PROXY", "socks5://10.0.0.1:1080", "socks=10.0.0.1:1080"},
      {"all_proxy", "socks4://u:p@sox.example:1081/", "socks=sox.example:1081"},
      {"ALL_PROXY", "SOCKS://h:1", "socks=h:1"},
      {"ALL_PROXY", "http://not-socks:3128", ""},
      {"HTTPS_PROXY", "https://secure:8443", "secure:8443"},
      {"https_proxy", "proxy:8080", "proxy:8080"},
      {"HTTP_PROXY", "http://u:p@proxy:80/x", "proxy:80"},
      {"http_proxy", "http://user:p@ss@proxy:3128/path?q", "proxy:3128"},
      {"http_proxy", "http://proxy", "proxy"},
      {"HTTP_PROXY", "http://bad host:80", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value == nullptr ? "(none)" : c.value);
    // A SOCKS value left in ALL_PROXY by an earlier row would win over the HTTP variables of the
    // later ones.
    ClearAll();
    if (c.variable != nullptr) ::setenv(c.variable, c.value, 1);
    EXPECT_EQ(SystemProxyText(), c.text);
  }
}

// Nothing is unset between the steps, so each new variable has to outrank all those set before it.
// The upper-case ALL_PROXY comes last and wins over its lower-case form.
TEST_F(SystemProxyTest, PrecedenceOfTheVariables) {
  ::setenv("http_proxy", "http://plain:80", 1);
  EXPECT_EQ(SystemProxyText(), "plain:80");
  ::setenv("HTTPS_PROXY", "http://secure:443", 1);
  EXPECT_EQ(SystemProxyText(), "secure:443");
  ::setenv("all_proxy", "socks5://sox:1080", 1);
  EXPECT_EQ(SystemProxyText(), "socks=sox:1080");
  ::setenv("ALL_PROXY", "socks4://upper:1080", 1);
  EXPECT_EQ(SystemProxyText(), "socks=upper:1080");
}

TEST_F(SystemProxyTest, OverlongValueIsIgnored) {
  // The host alone is as long as kSystemProxyTextBytes, so host and port together exceed it. The
  // value is dropped as a whole, since a shortened host would name another machine.
  std::string value = "http://" + std::string(kSystemProxyTextBytes, 'a') + ":80";
  ::setenv("HTTP_PROXY", value.c_str(), 1);
  EXPECT_EQ(SystemProxyText(), "");
}

TEST(SystemProxyParseTest, TextsToProxiesAndAttempts) {
  struct Case {
    const char* text;
    SystemProxy::Kind kind;
    const char* host;
    uint16_t port;
    ConnectProtocol first;
  };
  using K = SystemProxy::Kind;
  // A usable text needs a host and a port from 1 to 65535 made of digits alone. 65536 would become
  // 0 in a uint16_t, so the range must be checked before narrowing. "proxy" without a port is a
  // valid text form above but names no proxy here, and each rejected text leads to a direct TCP
  // attempt.
  const Case cases[] = {
      {"socks=10.0.0.1:1080", K::kSocks, "10.0.0.1", 1080, ConnectProtocol::kSocks},
      {"proxy:80", K::kHttp, "proxy", 80, ConnectProtocol::kHttpTnl},
      {"proxy", K::kNone, "", 0, ConnectProtocol::kTcp},
      {"", K::kNone, "", 0, ConnectProtocol::kTcp},
      {"proxy:0", K::kNone, "", 0, ConnectProtocol::kTcp},
      {"proxy:65536", K::kNone, "", 0, ConnectProtocol::kTcp},
      {"proxy:65535", K::kHttp, "proxy", 65535, ConnectProtocol::kHttpTnl},
      {"proxy:8x", K::kNone, "", 0, ConnectProtocol::kTcp},
      {":80", K::kNone, "", 0, ConnectProtocol::kTcp},
      {"socks=", K::kNone, "", 0, ConnectProtocol::kTcp},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const SystemProxy proxy = ParseSystemProxyText(c.text);
    EXPECT_EQ(proxy.kind, c.kind);
    EXPECT_EQ(proxy.host, c.host);
    EXPECT_EQ(proxy.port, c.port);

    // The entry starts with SOCKS version 5, so the 4 expected below must come from
    // ApplySystemProxy, which writes the proxy into the entry and returns the protocol to try
    // first.
    Endpoint entry("target", 4443, "InternetOptions", nullptr, 0, nullptr, nullptr, 5, nullptr, 0,
                   nullptr, nullptr);
    EXPECT_EQ(ApplySystemProxy(proxy, &entry), c.first);
    if (c.first == ConnectProtocol::kSocks) {
      EXPECT_STREQ(entry.GetSocksHost(), c.host);
      EXPECT_EQ(entry.GetSocksPort(), c.port);
      EXPECT_EQ(entry.GetSocksVersion(), 4);  // a system SOCKS proxy is always version 4
    } else if (c.first == ConnectProtocol::kHttpTnl) {
      EXPECT_STREQ(entry.GetHttpProxy(), c.host);
      EXPECT_EQ(entry.GetHttpProxyPort(), c.port);
    } else {
      // Without a proxy the entry must stay free of proxy hosts, as the attempt goes straight to
      // the target.
      EXPECT_EQ(entry.GetSocksHost(), nullptr);
      EXPECT_EQ(entry.GetHttpProxy(), nullptr);
    }
  }
}

}  // namespace
}  // namespace morvelta
