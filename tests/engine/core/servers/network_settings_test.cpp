/*
 * Checks how the network type and network mode are stored and how a mode is written into the
 * stored endpoint lists. SeedLists lays down lists with old proxy values, StoreProxy sets the
 * user's proxy, and ApplyNetworkMode or ReapplyNetworkMode then rewrites the lists. Records are
 * compared whole, so a leftover field from an earlier protocol fails the test. The lists of peers
 * and of names that are not server ids must come through unchanged.
 */
#include "engine/core/servers/network_settings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/core/config/config_values.h"
#include "engine/core/servers/proxy_settings.h"
#include "morvelta/morvelta.h"
#include "tests/engine/core/servers/server_store_fixture.h"

namespace morvelta {
namespace {

class NetworkSettingsTest : public testing::ServerStoreTest {
 protected:
  // Two server ids, a peer's list and a name that only looks like a server id; entries
  // start with proxy values so that a rewrite that keeps them shows.
  void SeedLists() {
    ConfigKey root(ConfigKey::kCurrentUser, "", false, true);
    // Rewrites of an earlier case are dropped here, so every case starts from the same old proxy
    // values.
    root.DeleteSubKey(config::kKeyEndpoints);
    // This entry fills both the SOCKS and the HTTP fields, so whichever protocol is applied, there
    // are values of another one to clear.
    const Endpoint via_socks("a1.example", 5050, "Socks", "old.socks", 1080, "olduser", "oldpw", 5,
                             "old.http", 8080, "hu", "hp");
    Seed("AAAA:1", {via_socks, testing::Direct("a2.example", 443)});
    Seed("BBBB:2", {testing::Direct("b1.example", 6000, "HttpTnlMsq")});
    Seed("peer-name", {via_socks});
    // The number 0 after the colon makes this no server id, so its list must be left alone like a
    // peer's.
    Seed("CCCC:0", {via_socks});
  }

  void StoreProxy(int type, const char* user, const char* password) {
    // KXProxySet holds writable pointers, so the texts are copied into local buffers that live
    // until the call returns.
    char host[] = "proxy.lan";
    uint16_t port = 3128;
    std::string u = user, p = password;
    const KXProxySet set{&type, host, &port, u.data(), p.data()};
    ASSERT_EQ(SetProxySet(&set), 0);
  }

  void ForgetProxyType() {
    ConfigKey key(ConfigKey::kCurrentUser, config::kKeyCurrentConfiguration, false, true);
    // Only the type goes. Host, port and credentials of an earlier case may still be stored, and
    // they must not count without a type.
    key.DeleteValue(config::kProxyType);
  }

  static EndpointRecord With(EndpointRecord pattern, const char* host, uint16_t port) {
    // A rewrite keeps where an entry leads and replaces how it is reached, so the host and port
    // come from the seeded entry and all else from the pattern.
    pattern.valid = true;
    pattern.host = host;
    pattern.port = port;
    return pattern;
  }
};

TEST_F(NetworkSettingsTest, NetTypeIsWrittenWhenMissing) {
  EXPECT_EQ(SetNetType(-1), 0);
  EXPECT_EQ(ReadNumber(config::kKeyCurrentConfiguration, config::kNetworkType), 0);
  // The answer is the value held before or an error, not a plain success flag: 4 answers -1, yet
  // the next call reads it back. Any negative argument tried here, -1 or -7, reads.
  EXPECT_EQ(SetNetType(4), -1);
  EXPECT_EQ(SetNetType(-7), 4);
}

TEST_F(NetworkSettingsTest, EachModeRewritesEveryServerIdList) {
  // Left at its defaults, for a proxy mode with no proxy type stored: the entries then lose their
  // protocol and keep only host and port.
  EndpointRecord none;
  EndpointRecord direct;
  direct.protocol = "Tcp";
  EndpointRecord internet;
  internet.protocol = "InternetOptions";
  EndpointRecord tunnel;
  tunnel.protocol = "HttpTnlMsq";
  EndpointRecord http;
  http.protocol = "HttpTnl";
  http.http_proxy = "proxy.lan";
  http.http_proxy_port = 3128;
  http.http_proxy_user = "u";
  http.http_proxy_password = "p";
  EndpointRecord socks4;
  socks4.protocol = "Socks";
  socks4.socks_host = "proxy.lan";
  socks4.socks_port = 3128;
  socks4.socks_user = "u";
  socks4.socks_password = "p";
  socks4.socks_version = 4;
  EndpointRecord socks5 = socks4;
  socks5.socks_version = 5;
  EndpointRecord socks5_anonymous = socks5;
  // Without credentials the version stays 5 and both texts must be empty, not the olduser and
  // oldpw of the seeded entry.
  socks5_anonymous.socks_user.clear();
  socks5_anonymous.socks_password.clear();

  struct Case {
    const char* name;
    int mode;
    int proxy_type;  // -1: none stored
    bool with_credentials;
    const EndpointRecord& expected;
  };
  // Proxy types 0, 1 and 2 become HTTP, SOCKS 4 and SOCKS 5, but only in mode 1. The other modes
  // run with a proxy stored as well, to show that it is ignored.
  const Case cases[] = {
      {"direct", 0, 1, true, direct},
      {"proxy HTTP", 1, 0, true, http},
      {"proxy SOCKS 4", 1, 1, true, socks4},
      {"proxy SOCKS 5", 1, 2, true, socks5},
      {"proxy SOCKS 5 without credentials", 1, 2, false, socks5_anonymous},
      {"proxy none stored", 1, -1, true, none},
      {"internet options", 2, 0, true, internet},
      {"HTTP tunnel", 3, 0, true, tunnel},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SeedLists();
    // Taken after seeding and before the mode is applied, so the comparison below covers every
    // field of the lists that must not move.
    const std::vector<EndpointRecord> peer_before = Records("peer-name");
    const std::vector<EndpointRecord> odd_before = Records("CCCC:0");
    if (c.proxy_type < 0) {
      ForgetProxyType();
    } else {
      StoreProxy(c.proxy_type, c.with_credentials ? "u" : "", c.with_credentials ? "p" : "");
    }
    int mode = c.mode;
    ApplyNetworkMode(&mode);

    EXPECT_EQ(ReadNumber(config::kKeyCurrentConfiguration, config::kNetworkMode), c.mode);
    EXPECT_EQ(Records("AAAA:1"),
              (std::vector<EndpointRecord>{With(c.expected, "a1.example", 5050),
                                           With(c.expected, "a2.example", 443)}));
    EXPECT_EQ(Records("BBBB:2"),
              (std::vector<EndpointRecord>{With(c.expected, "b1.example", 6000)}));
    EXPECT_EQ(Records("peer-name"), peer_before);
    EXPECT_EQ(Records("CCCC:0"), odd_before);
  }
}

TEST_F(NetworkSettingsTest, ReadWithNothingStoredAppliesDirect) {
  SeedLists();
  int mode = -1;
  // A mode of -1 asks for the stored one. With none stored, 0 is stored, handed back and applied,
  // which clears the seeded SOCKS host.
  ApplyNetworkMode(&mode);
  EXPECT_EQ(mode, 0);
  EXPECT_EQ(ReadNumber(config::kKeyCurrentConfiguration, config::kNetworkMode), 0);
  EXPECT_EQ(Records("AAAA:1")[0].protocol, "Tcp");
  EXPECT_EQ(Records("AAAA:1")[0].socks_host, "");

  // Stored now: read only.
  WriteNumber(config::kKeyCurrentConfiguration, config::kNetworkMode, 3);
  mode = -1;
  ApplyNetworkMode(&mode);
  EXPECT_EQ(mode, 3);
  // Mode 3 would have written HttpTnlMsq. The entry still says Tcp, so a read that finds a stored
  // mode does not touch the lists.
  EXPECT_EQ(Records("AAAA:1")[0].protocol, "Tcp");
}

// What the start and a pushed list do: the stored mode is read, then applied to every way,
// those written since the user chose it included.
TEST_F(NetworkSettingsTest, ReapplyPutsTheStoredModeOnEveryWay) {
  StoreProxy(2, "u", "p");
  EndpointRecord socks;
  socks.protocol = "Socks";
  socks.socks_host = "proxy.lan";
  socks.socks_port = 3128;
  socks.socks_user = "u";
  socks.socks_password = "p";
  socks.socks_version = 5;
  EndpointRecord direct;
  direct.protocol = "Tcp";
  struct Case {
    const char* name;
    int stored;  // -1: none stored
    int expected_mode;
    const EndpointRecord* expected;  // null: the ways stay as they were
  };
  // Mode 7 is stored directly, past any check on setting it. It must stay in the store and leave
  // the lists alone, not fall back to direct.
  const Case cases[] = {
      {"none stored: direct", -1, 0, &direct},
      {"direct", 0, 0, &direct},
      {"the user's proxy", 1, 1, &socks},
      {"a mode no one knows", 7, 7, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SeedLists();
    ConfigKey key(ConfigKey::kCurrentUser, config::kKeyCurrentConfiguration, false, true);
    // SeedLists does not clear the mode, so without this a case with none stored could read the
    // mode of the case before it.
    key.DeleteValue(config::kNetworkMode);
    if (c.stored >= 0)
      WriteNumber(config::kKeyCurrentConfiguration, config::kNetworkMode, c.stored);
    const std::vector<EndpointRecord> before = Records("AAAA:1");
    ReapplyNetworkMode();
    EXPECT_EQ(ReadNumber(config::kKeyCurrentConfiguration, config::kNetworkMode), c.expected_mode);
    if (c.expected == nullptr) {
      EXPECT_EQ(Records("AAAA:1"), before);
    } else {
      EXPECT_EQ(Records("AAAA:1"),
                (std::vector<EndpointRecord>{With(*c.expected, "a1.example", 5050),
                                             With(*c.expected, "a2.example", 443)}));
      EXPECT_EQ(Records("BBBB:2"),
                (std::vector<EndpointRecord>{With(*c.expected, "b1.example", 6000)}));
    }
  }
}

TEST_F(NetworkSettingsTest, UnknownModesChangeNothing) {
  SeedLists();
  const std::vector<EndpointRecord> before = Records("AAAA:1");
  // Only -1 reads here: -2 comes back unchanged, whereas SetNetType treats -7 as a read.
  for (int value : {4, -2, 100}) {
    int mode = value;
    ApplyNetworkMode(&mode);
    EXPECT_EQ(mode, value);
  }
  ApplyNetworkMode(nullptr);
  EXPECT_EQ(Records("AAAA:1"), before);
  // The -1 is what ReadNumber gives for a missing value, so none of the calls, the null one
  // included, stored a mode.
  EXPECT_EQ(ReadNumber(config::kKeyCurrentConfiguration, config::kNetworkMode), -1);
}

}  // namespace
}  // namespace morvelta
