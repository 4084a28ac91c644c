/*
 * Writes proxy settings with SetProxySet and reads them back with GetProxySet on a temporary
 * store, checking lengths, ranges and the treatment of null pointers. ProxyBlocks supplies the
 * caller's memory, and its set() hands out pointers into it, so a read shows up in the block's own
 * fields. Some tests write the store directly to reach values that the setter would not have
 * stored.
 */
#include "engine/core/servers/proxy_settings.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine/core/config/config_values.h"
#include "tests/engine/core/servers/server_store_fixture.h"

namespace morvelta {
namespace {

// The caller's five blocks, each filled with a canary so untouched buffers show.
struct ProxyBlocks {
  ProxyBlocks() {
    std::memset(host, 0x55, sizeof host);
    std::memset(user, 0x55, sizeof user);
    std::memset(password, 0x55, sizeof password);
  }
  // The result points into this object, so the block must outlive it, and later changes to a field
  // are seen through a set made earlier.
  KXProxySet set() { return KXProxySet{&type, host, &port, user, password}; }

  int type = 77;
  char host[KX_PROXY_TEXT_BYTES];
  uint16_t port = 7;
  char user[KX_PROXY_TEXT_BYTES];
  char password[KX_PROXY_TEXT_BYTES];
};

using ProxySettingsTest = testing::ServerStoreTest;

TEST_F(ProxySettingsTest, RoundTripKeepsThePasswordOutOfTheFile) {
  ProxyBlocks in;
  in.type = 2;
  std::strcpy(in.host, "proxy.lan");
  in.port = 1080;
  std::strcpy(in.user, "alice");
  std::strcpy(in.password, "Zq7-unique-secret");
  const KXProxySet set = in.set();
  ASSERT_EQ(SetProxySet(&set), 0);

  ProxyBlocks out;
  const KXProxySet read = out.set();
  GetProxySet(&read);
  EXPECT_EQ(out.type, 2);
  EXPECT_STREQ(out.host, "proxy.lan");
  EXPECT_EQ(out.port, 1080);
  EXPECT_STREQ(out.user, "alice");
  EXPECT_STREQ(out.password, "Zq7-unique-secret");

  // Without this, a search that finds nothing at all would make the password check below pass.
  ASSERT_TRUE(DumpHolds("proxy.lan"));  // the check sees stored texts
  EXPECT_FALSE(DumpHolds("Zq7-unique-secret"));
}

TEST_F(ProxySettingsTest, TypesOutsideTheRangeStoreNothing) {
  // The accepted types are 0 to 2, so 3 and -1 are the nearest values on each side.
  for (int type : {3, -1, 100}) {
    SCOPED_TRACE(type);
    ProxyBlocks in;
    in.type = type;
    std::strcpy(in.host, "h");
    in.user[0] = in.password[0] = '\0';
    const KXProxySet set = in.set();
    EXPECT_EQ(SetProxySet(&set), 1);
  }
  EXPECT_EQ(SetProxySet(nullptr), 1);
  const KXProxySet no_type{nullptr, nullptr, nullptr, nullptr, nullptr};
  EXPECT_EQ(SetProxySet(&no_type), 1);
  // One read after all the refusals is enough, as each of them would have left a host behind.
  EXPECT_EQ(ReadText(config::kKeyCurrentConfiguration, config::kProxyHost), "<missing>");
}

TEST_F(ProxySettingsTest, NothingStoredReadsTypeMinusOneAndLeavesTheBuffers) {
  ProxyBlocks out;
  const KXProxySet read = out.set();
  GetProxySet(&read);
  // The type is the one field written when nothing is stored, so the caller can tell this from a
  // real proxy. The port keeps its 7 and the texts their canary.
  EXPECT_EQ(out.type, -1);
  EXPECT_EQ(out.port, 7);
  EXPECT_EQ(out.host[0], 0x55);
  EXPECT_EQ(out.password[0], 0x55);
}

TEST_F(ProxySettingsTest, NullPointersLeaveValuesOrReadNothing) {
  ProxyBlocks in;
  in.type = 0;
  std::strcpy(in.host, "first");
  in.port = 3128;
  std::strcpy(in.user, "u");
  std::strcpy(in.password, "p");
  KXProxySet set = in.set();
  ASSERT_EQ(SetProxySet(&set), 0);
  // Only the type and the host change.
  std::strcpy(in.host, "second");
  // On a write, a null pointer means that the stored value stays. The later read confirms it: the
  // new host appears beside the old port 3128 and the old credentials.
  set = KXProxySet{&in.type, in.host, nullptr, nullptr, nullptr};
  ASSERT_EQ(SetProxySet(&set), 0);

  ProxyBlocks out;
  KXProxySet read = out.set();
  // A read is stricter than a write: one null pointer stops it before the type is touched, so the
  // 77 remains.
  read.user = nullptr;
  GetProxySet(&read);  // one pointer missing: nothing at all
  EXPECT_EQ(out.type, 77);
  read = out.set();
  GetProxySet(&read);
  EXPECT_STREQ(out.host, "second");
  EXPECT_EQ(out.port, 3128);
  EXPECT_STREQ(out.user, "u");
  EXPECT_STREQ(out.password, "p");
}

TEST_F(ProxySettingsTest, TextsWithoutNulAreCutAt255) {
  ProxyBlocks in;
  in.type = 1;
  // The buffer is filled to its last byte, so the setter has to stop by length and cannot search
  // for an end. Reading back 255 characters leaves room for the NUL.
  std::memset(in.host, 'h', sizeof in.host);  // no NUL anywhere
  std::memset(in.password, 'p', sizeof in.password);
  in.user[0] = '\0';
  const KXProxySet set = in.set();
  ASSERT_EQ(SetProxySet(&set), 0);
  ProxyBlocks out;
  const KXProxySet read = out.set();
  GetProxySet(&read);
  EXPECT_EQ(std::string(out.host), std::string(255, 'h'));
  EXPECT_EQ(std::string(out.password), std::string(255, 'p'));
}

TEST_F(ProxySettingsTest, StoredTextsLongerThan255AreCutOnRead) {
  WriteNumber(config::kKeyCurrentConfiguration, config::kProxyType, 0);
  // Stored directly, since SetProxySet would already have cut it to 255 characters. This way the
  // cut on reading is tested by itself.
  WriteText(config::kKeyCurrentConfiguration, config::kProxyHost, std::string(600, 'x'));
  WriteNumber(config::kKeyCurrentConfiguration, config::kProxyPort, 0x12345);
  ProxyBlocks out;
  const KXProxySet read = out.set();
  GetProxySet(&read);
  EXPECT_EQ(std::string(out.host), std::string(255, 'x'));
  // Only the low 16 bits of 0x12345 fit the port, so it reads as 0x2345 and is not replaced by a
  // default.
  EXPECT_EQ(out.port, 0x2345);
  // A value that is missing while others are stored leaves its own buffer untouched.
  EXPECT_EQ(out.user[0], 0x55);
}

}  // namespace
}  // namespace morvelta
