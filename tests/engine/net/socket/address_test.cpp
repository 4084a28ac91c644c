// Pure address and text helpers: no traffic is sent anywhere.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>
#include <string>
#include <vector>

#include "engine/net/socket/ipv4_address.h"
#include "engine/net/socket/local_addresses.h"
#include "engine/net/socket/text_compare.h"

namespace morvelta {
namespace {

TEST(Ipv4Address, ParsesOnlyStrictDottedQuads) {
  struct Case {
    const char* text;
    std::optional<uint32_t> address;
  };
  const Case cases[] = {
      {"127.0.0.1", 0x7F000001},
      {"10.1.2.3", 0x0A010203},
      {"255.255.255.255", 0xFFFFFFFF},
      {"0.0.0.0", 0},
      {"256.1.1.1", std::nullopt},
      {"1.2.3", std::nullopt},
      {"1.2.3.4.5", std::nullopt},
      {" 1.2.3.4", std::nullopt},
      {"1.2.3.4 ", std::nullopt},
      {"localhost", std::nullopt},
      {"", std::nullopt},
      {"1.2.3.4\r\nHost: x", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ParseDottedAddress(c.text), c.address);
    // Accepted rows are formatted back and must give the same text, so the two functions stay
    // inverses of each other.
    if (c.address) {
      EXPECT_EQ(FormatDottedAddress(*c.address), c.text);
    }
  }
}

TEST(Ipv4Address, ClassfulBroadcastTable) {
  struct Case {
    const char* host;
    std::optional<std::string> broadcast;
  };
  const Case cases[] = {
      {"10.1.2.3", "10.255.255.255"},   {"127.0.0.1", "127.255.255.255"},
      {"172.16.5.4", "172.16.255.255"}, {"191.255.0.1", "191.255.255.255"},
      {"192.168.1.7", "192.168.1.255"}, {"223.1.2.3", "223.1.2.255"},
      {"224.0.0.1", std::nullopt},      {"239.1.2.3", std::nullopt},
      {"240.0.0.1", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    EXPECT_EQ(GetBroadcastAddress(c.host), c.broadcast);
  }
}

// Dotted text passes through the resolver unchanged, and the second argument of ResolveAddressList
// caps the number of answers, so a cap of 0 gives an empty list.
TEST(Ipv4Address, ResolverGetsOnlyBoundedNames) {
  EXPECT_EQ(ResolveHostAddress("192.168.1.7"), 0xC0A80107u);
  EXPECT_EQ(ResolveAddressList("10.1.2.3", 4), std::vector<std::string>{"10.1.2.3"});
  EXPECT_TRUE(ResolveAddressList("10.1.2.3", 0).empty());
  // Refused before any lookup: too long, blanks or control characters.
  ResolveError error = ResolveError::kNone;
  // The error starts as kNone, so the kFailed read afterwards was written by this call.
  EXPECT_FALSE(ResolveHostAddress(std::string(300, 'a'), &error));
  EXPECT_EQ(error, ResolveError::kFailed);
  EXPECT_FALSE(ResolveHostAddress("a\nb", &error));
  EXPECT_FALSE(ResolveHostAddress("", &error));
}

TEST(Ipv4Address, LocalHostNameFits) {
  const auto name = GetLocalHostName();
  // This must stop the test on failure, since the next lines dereference the optional.
  ASSERT_TRUE(name.has_value());
  EXPECT_FALSE(name->empty());
  EXPECT_LE(name->size(), kMaxLocalHostNameChars);
}

TEST(LocalAddresses, OverrideListParses) {
  EXPECT_EQ(ParseLocalAddressList("127.0.0.1,127.0.0.2"),
            (std::vector<uint32_t>{0x7F000001, 0x7F000002}));
  // Blanks around an entry are dropped, unreadable and empty entries are skipped, and a repeated
  // address counts once. The five entries here leave two, in the order of their first appearance.
  EXPECT_EQ(ParseLocalAddressList(" 127.0.0.2 , bad,,127.0.0.2, 127.0.0.3"),
            (std::vector<uint32_t>{0x7F000002, 0x7F000003}));
  EXPECT_TRUE(ParseLocalAddressList("").empty());
  EXPECT_TRUE(ParseLocalAddressList("nonsense").empty());
}

TEST(LocalAddresses, OverrideEntriesMayGiveTheirInterfacesBroadcast) {
  struct Case {
    const char* text;
    std::vector<LocalAddress> entries;
  };
  const Case cases[] = {
      {"127.0.0.1/8", {{0x7F000001, 0x7FFFFFFF}}},
      {"10.1.2.3/24, 10.9.9.9", {{0x0A010203, 0x0A0102FF}, {0x0A090909, std::nullopt}}},
      {"192.168.1.7/30", {{0xC0A80107, 0xC0A80107}}},
      {"10.1.2.3/31,10.1.2.4/32", {{0x0A010203, std::nullopt}, {0x0A010204, std::nullopt}}},
      {"10.1.2.3/0", {{0x0A010203, 0xFFFFFFFF}}},
      {"10.1.2.3/33,10.1.2.3/,10.1.2.3/x,10.1.2.3/024", {}},
      {"10.1.2.3/24,10.1.2.3/16", {{0x0A010203, 0x0A0102FF}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ParseLocalAddressEntries(c.text), c.entries);
  }
}

TEST(LocalAddresses, FindsTheAddressOnTheTargetsNetwork) {
  const std::vector<uint32_t> own = {0xC0A80107 /* 192.168.1.7 */, 0x0A000005 /* 10.0.0.5 */,
                                     0x0A000006 /* 10.0.0.6 */};
  struct Case {
    const char* name;
    uint32_t target;
    std::optional<uint32_t> found;
  };
  const Case cases[] = {
      {"class A network, first match", 0x0A630101, 0x0A000005},
      {"class C network", 0xC0A801FE, 0xC0A80107},
      {"another class C network", 0xC0A802FE, std::nullopt},
      {"class D target", 0xE0000001, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(FindAddressOnNetwork(c.target, own), c.found);
  }
}

class LocalAddressesOverride : public ::testing::Test {
 protected:
  // The environment belongs to the whole process, so an override left behind would change what
  // later tests see.
  void TearDown() override { unsetenv(kLocalAddressesVariable); }
};

TEST_F(LocalAddressesOverride, OverrideReplacesTheInterfaces) {
  setenv(kLocalAddressesVariable, "127.0.0.2,127.0.0.3", 1);
  EXPECT_EQ(LocalAddresses(), (std::vector<uint32_t>{0x7F000002, 0x7F000003}));
  // Both override entries share the class A network 127 with the target, so the first one listed
  // is the answer.
  EXPECT_EQ(FindLocalAddressOnNetwork("127.9.9.9"), "127.0.0.2");
  EXPECT_EQ(FindLocalAddressOnNetwork("10.0.0.1"), std::nullopt);
}

TEST_F(LocalAddressesOverride, InterfaceBroadcastOfAnOwnAddress) {
  setenv(kLocalAddressesVariable, "127.0.0.1/8,127.0.0.2,10.1.2.3/24", 1);
  EXPECT_EQ(GetInterfaceBroadcastAddress("127.0.0.1"), "127.255.255.255");
  EXPECT_EQ(GetInterfaceBroadcastAddress("10.1.2.3"), "10.1.2.255");
  EXPECT_EQ(GetInterfaceBroadcastAddress("127.0.0.2"), std::nullopt);
  EXPECT_EQ(GetInterfaceBroadcastAddress("10.1.2.4"), std::nullopt);
  EXPECT_EQ(GetInterfaceBroadcastAddress("not an address"), std::nullopt);
  EXPECT_EQ(LocalAddresses(), (std::vector<uint32_t>{0x7F000001, 0x7F000002, 0x0A010203}));
}

TEST_F(LocalAddressesOverride, LoopbackInterfaceHasNoBroadcast) {
  unsetenv(kLocalAddressesVariable);
  for (const LocalAddress& entry : LocalAddressEntries()) {
    if ((entry.address >> 24) == 127) {
      EXPECT_EQ(entry.broadcast, std::nullopt) << FormatDottedAddress(entry.address);
    }
  }
}

TEST_F(LocalAddressesOverride, OnlySixOwnAddressesAreSearched) {
  setenv(kLocalAddressesVariable,
         "127.0.0.1,127.0.0.2,127.0.0.3,127.0.0.4,127.0.0.5,127.0.0.6,10.0.0.1", 1);
  EXPECT_EQ(FindLocalAddressOnNetwork("10.2.3.4"), std::nullopt);
}

TEST_F(LocalAddressesOverride, InterfacesGiveUpAddressesOutsideLoopbackFirst) {
  unsetenv(kLocalAddressesVariable);
  const std::vector<uint32_t> own = LocalAddresses();
  ASSERT_FALSE(own.empty());
  bool seen_loopback = false;
  for (const uint32_t address : own) {
    const bool loopback = (address >> 24) == 127;
    // The flag is updated after this check, so the first loopback address passes and only a later
    // address outside 127 fails.
    EXPECT_FALSE(seen_loopback && !loopback) << FormatDottedAddress(address);
    seen_loopback = seen_loopback || loopback;
  }
}

// Null equals only null and differs from the empty string. A text that is a prefix of the other is
// unequal in either order.
TEST(StringsEqualNoCase, Table) {
  struct Case {
    const char* a;
    const char* b;
    bool equal;
  };
  const Case cases[] = {
      {nullptr, nullptr, true},
      {nullptr, "", false},
      {"", nullptr, false},
      {"", "", true},
      {"_KX_PING_", "_kx_ping_", true},
      {"abc", "abd", false},
      {"abc", "ab", false},
      {"ab", "abc", false},
      {"I", "i", true},
  };
  for (const Case& c : cases) {
    // A std::string cannot be built from a null pointer, so null rows get a printable label.
    SCOPED_TRACE(std::string(c.a ? c.a : "(null)") + " / " + (c.b ? c.b : "(null)"));
    EXPECT_EQ(StringsEqualNoCase(c.a, c.b), c.equal);
  }
}

}  // namespace
}  // namespace morvelta
