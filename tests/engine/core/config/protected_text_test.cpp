/*
 * Texts go in through SetProtectedText and come back through GetProtectedText, while raw reads and
 * a dump of the store show the form they have on disk. A read answers the size with the NUL, the
 * negated needed size when the buffer is too small, or 0 when there is no text to give. Sealing
 * depends on the user's key as well as the store, so the same stored value reads as missing under
 * another configuration directory.
 */
#include <cstring>
#include <string>

#include "engine/core/config/config_key.h"
#include "tests/engine/core/config/config_store_fixture.h"

namespace morvelta::testing {
namespace {

class ProtectedTextTest : public ConfigStoreTest {
 protected:
  // Opens the key for writing and creates it if needed, so a test can also call this just to make
  // the path exist.
  ConfigKey Key() {
    return ConfigKey(ConfigKey::kCurrentUser, "Current configuration", false, true);
  }
};

TEST_F(ProtectedTextTest, RoundTripKeepsNoClearTextInTheFile) {
  ConfigKey key = Key();
  ASSERT_TRUE(key.SetProtectedText("ProxyPassword", "secret123"));
  char text[32] = {};
  // Nine characters and the NUL make 10.
  EXPECT_EQ(key.GetProtectedText("ProxyPassword", text, sizeof text), 10);
  EXPECT_STREQ(text, "secret123");

  // One byte short: the needed size, and the buffer as it was.
  char small[10];
  std::memset(small, 0x55, sizeof small);
  EXPECT_EQ(key.GetProtectedText("ProxyPassword", small, 9), -10);
  for (char c : small) ASSERT_EQ(c, 0x55);
  // A null buffer of size 0 works as a size probe and gets the same answer as a short buffer.
  EXPECT_EQ(key.GetProtectedText("ProxyPassword", nullptr, 0), -10);

  // Plain reads must not give the secret away either.
  EXPECT_EQ(key.GetValue(text, sizeof text, ConfigKey::kText, "ProxyPassword"), 0);
  const std::string dump = Sqlite3(".dump");
  // Finding the name proves that the dump holds the value; without this the searches below would
  // also pass on an empty dump.
  EXPECT_NE(dump.find("ProxyPassword"), std::string::npos);
  // The dump prints stored bytes as hex blobs: look for both forms.
  EXPECT_EQ(dump.find("secret123"), std::string::npos);
  EXPECT_EQ(dump.find("736563726574313233"), std::string::npos);
  EXPECT_EQ(key.GetProtectedText("Missing", text, sizeof text), 0);
}

TEST_F(ProtectedTextTest, LegacyPlainTextReadsAndIsSealedAtNextWrite) {
  ConfigKey key = Key();
  // An ordinary text write produces the unsealed form; 8 is seven letters and the NUL.
  ASSERT_TRUE(key.SetValue("plainpw", 8, ConfigKey::kText, "ProxyPassword"));
  char text[32] = {};
  EXPECT_EQ(key.GetProtectedText("ProxyPassword", text, sizeof text), 8);
  EXPECT_STREQ(text, "plainpw");

  ASSERT_TRUE(key.SetProtectedText("ProxyPassword", "plainpw"));
  // The stored type tells the two forms apart: sealed text is binary, and it has replaced the
  // plain text under the same name.
  EXPECT_EQ(RawValue(RawUserKey(key.full_path()), "ProxyPassword").type, kx::kRegBinary);
  EXPECT_EQ(key.GetProtectedText("ProxyPassword", text, sizeof text), 8);
}

TEST_F(ProtectedTextTest, AnotherUsersKeyReadsAsMissing) {
  ConfigKey key = Key();
  ASSERT_TRUE(key.SetProtectedText("Key", "endpoint-key"));
  setenv("XDG_CONFIG_HOME", (dir_ + "/other-user").c_str(), 1);
  char text[32];
  std::memset(text, 0x55, sizeof text);
  EXPECT_EQ(key.GetProtectedText("Key", text, sizeof text), 0);
  // A read that cannot unseal the value must leave the buffer untouched, with no partly decoded
  // bytes in it.
  for (char c : text) ASSERT_EQ(c, 0x55);
}

TEST_F(ProtectedTextTest, ReadOnlyOrClosedKeysRefuse) {
  // The reader below does not create its key, so this temporary has to do it first.
  Key();
  ConfigKey reader(ConfigKey::kCurrentUser, "Current configuration", true, false);
  ASSERT_TRUE(reader.IsOpen());
  EXPECT_FALSE(reader.SetProtectedText("ProxyPassword", "x"));
  ConfigKey closed;
  EXPECT_FALSE(closed.SetProtectedText("ProxyPassword", "x"));
  char text[8];
  EXPECT_EQ(closed.GetProtectedText("ProxyPassword", text, sizeof text), 0);
}

}  // namespace
}  // namespace morvelta::testing
