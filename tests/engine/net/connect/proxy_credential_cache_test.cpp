/*
 * Stores and looks up proxy credentials under kind, host and port, and checks how keys are
 * compared, how a repeated store is handled and what happens at the limit of 16 entries. Each test
 * uses a local cache, so the shared one behind Get() is not touched.
 */
#include "engine/net/connect/proxy_credential_cache.h"

#include <gtest/gtest.h>

#include <string>

namespace morvelta {
namespace {

TEST(ProxyCredentialCacheTest, KeyIgnoresCaseOfKindAndHostButNotPort) {
  ProxyCredentialCache cache;
  ASSERT_TRUE(cache.Store("HttpTnl", "Proxy.Example", 3128, "u", "p", false));
  char user[8];
  char password[8];
  // Starts as true so that the false expected below must have been written by Find.
  bool cancelled = true;
  EXPECT_TRUE(cache.Find("httptnl", "PROXY.example", 3128, user, sizeof user, password,
                         sizeof password, &cancelled));
  EXPECT_STREQ(user, "u");
  EXPECT_STREQ(password, "p");
  EXPECT_FALSE(cancelled);
  EXPECT_FALSE(cache.Find("HttpTnl", "proxy.example", 3129, user, sizeof user, password,
                          sizeof password, &cancelled));
  EXPECT_FALSE(cache.Find("Socks", "proxy.example", 3128, user, sizeof user, password,
                          sizeof password, &cancelled));
}

TEST(ProxyCredentialCacheTest, UpdateRemoveAndSixteenSlots) {
  ProxyCredentialCache cache;
  ASSERT_TRUE(cache.Store("Socks", "h", 1, "a", "b", true));
  // The same key in other case replaces the entry, its cancelled mark included, and takes no
  // second slot.
  ASSERT_TRUE(cache.Store("SOCKS", "H", 1, "longer-user", "c", false));
  EXPECT_EQ(cache.Count(), 1u);
  char user[4];  // cut to fit, still terminated
  char password[4];
  bool cancelled = true;
  ASSERT_TRUE(
      cache.Find("Socks", "h", 1, user, sizeof user, password, sizeof password, &cancelled));
  EXPECT_STREQ(user, "lon");
  EXPECT_STREQ(password, "c");
  EXPECT_FALSE(cancelled);

  // Ports 2 to 16 add 15 entries to the one for port 1, which fills all 16 slots.
  for (uint16_t port = 2; port <= 16; ++port) {
    ASSERT_TRUE(cache.Store("Socks", "h", port, "u", "p", false)) << port;
  }
  EXPECT_EQ(cache.Count(), 16u);
  // A full cache refuses a new key and drops no older one; the same store succeeds once a slot has
  // been freed.
  EXPECT_FALSE(cache.Store("Socks", "h", 17, "u", "p", false));
  cache.Remove("socks", "H", 5);
  EXPECT_EQ(cache.Count(), 15u);
  EXPECT_TRUE(cache.Store("Socks", "h", 17, "u", "p", false));
  cache.Remove("Socks", "h", 99);  // not there: nothing happens
  EXPECT_EQ(cache.Count(), 16u);
}

}  // namespace
}  // namespace morvelta
