/*
 * An installer's tree is written into the machine store, copied into the user's store by
 * FirstStartCopy, and then examined through ConfigKey, through the raw registry layer and with the
 * sqlite3 tool. The tree must be in place before the copy runs. A second copy after changes to the
 * machine store checks that the user's tree is left alone, and a copy without a machine tree must
 * create nothing.
 */
#include <memory>
#include <string>

#include "engine/core/config/config_key.h"
#include "tests/engine/core/config/config_store_fixture.h"

namespace morvelta::testing {
namespace {

class FirstStartCopyTest : public ConfigStoreTest {
 protected:
  // Writes the installer's tree into the HKLM file, as `kxreg import` would.
  void WriteMachineValue(const std::string& sub_path, const char* name, uint32_t type,
                         const std::vector<uint8_t>& data) {
    std::shared_ptr<kx::RegistryFile> file = kx::RegistryFile::Open(hklm_path_, true);
    // An ASSERT here leaves just this helper; the calling test goes on and fails later at its own
    // checks.
    ASSERT_NE(file, nullptr);
    kx::RegKey key;
    std::string path = "Software\\Morvelta";
    // An empty sub_path writes to Software\Morvelta itself; "Client" writes to
    // Software\Morvelta\Client.
    if (!sub_path.empty()) path += "\\" + sub_path;
    ASSERT_EQ(kx::RegKey::Open(file, path, false, true, &key), kx::RegStatus::kOk);
    ASSERT_EQ(key.SetValue(name, type, data), kx::RegStatus::kOk);
  }

  void WriteInstallerTree() {
    WriteMachineValue("", "RootOnly", kx::kRegSz, Bytes("root"));
    WriteMachineValue("Client", "FontSize", kx::kRegDword, {5, 0, 0, 0});
    WriteMachineValue("Client", "SkinName", kx::kRegSz, Bytes("Blue"));
    WriteMachineValue("Client", "Blob", kx::kRegBinary, {1, 2, 3});
    WriteMachineValue("Client", "AfterBlob", kx::kRegSz, Bytes("kept"));
    // Four bytes can be taken as a little-endian number, here 7, which sets this binary apart from
    // the three-byte "Blob".
    WriteMachineValue("Client", "Four", kx::kRegBinary, {7, 0, 0, 0});
    WriteMachineValue("Client", "Odd", kx::kRegMultiSz, {'a', 0, 0});
    WriteMachineValue("Client", "Last", kx::kRegDword, {9, 0, 0, 0});
    WriteMachineValue("Client\\Video\\Cam", "Channel", kx::kRegDword, {2, 0, 0, 0});
    // "Client\" + 250 characters is past the 255-character limit of the copy.
    WriteMachineValue("Client\\" + std::string(250, 'L'), "Lost", kx::kRegSz, Bytes("x"));
    kx::Registry::Reset();
  }

  // A result of 0 or below, such as a text too long for the 64 bytes, also comes out as
  // "<missing>". The array is copied into the returned string before it goes out of scope.
  static std::string Text(const ConfigKey& key, const char* name) {
    char text[64] = {};
    return key.GetValue(text, sizeof text, ConfigKey::kText, name) > 0 ? text : "<missing>";
  }
};

TEST_F(FirstStartCopyTest, CopiesTheInstallerTreeOnce) {
  WriteInstallerTree();
  ConfigKey::FirstStartCopy();

  ConfigKey root(ConfigKey::kCurrentUser, "", true, false);
  ASSERT_TRUE(root.IsOpen());
  // The user's root key exists after the copy, but values lying directly in the machine root are
  // not carried over.
  EXPECT_EQ(Text(root, "RootOnly"), "<missing>");

  ConfigKey client(ConfigKey::kCurrentUser, "Client", true, false);
  ASSERT_TRUE(client.IsOpen());
  // ConfigKey converts between types while reading, so the type that was really stored shows only
  // through the raw key.
  kx::RegKey raw = RawUserKey(client.full_path());
  struct Case {
    const char* name;
    uint32_t type;
    std::vector<uint8_t> data;
  };
  const Case cases[] = {
      {"FontSize", kx::kRegSz, Bytes("5")},  // a DWORD ends as decimal text
      {"SkinName", kx::kRegSz, Bytes("Blue")},
      {"Blob", kx::kRegNone, {}},                // not 4 bytes: no pass copies it
      {"AfterBlob", kx::kRegSz, Bytes("kept")},  // not lost behind the binary
      {"Four", kx::kRegDword, {7, 0, 0, 0}},     // copied by the number pass only
      {"Odd", kx::kRegNone, {}},
      {"Last", kx::kRegSz, Bytes("9")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const kx::RegValue value = RawValue(raw, c.name);
    EXPECT_EQ(value.type, c.type);
    // kRegNone is what RawValue reports for a value it could not read, so there are no bytes to
    // compare.
    if (c.type != kx::kRegNone) {
      EXPECT_EQ(value.data, c.data);
    }
  }
  int font_size = 0;
  // The answer is the size of the stored text, "5" plus its NUL, not the four bytes of the number
  // delivered.
  EXPECT_EQ(client.GetValue(&font_size, 4, ConfigKey::kNumber, "FontSize"), 2);
  EXPECT_EQ(font_size, 5);

  ConfigKey cam(ConfigKey::kCurrentUser, "Client\\Video\\Cam", true, false);
  EXPECT_EQ(Text(cam, "Channel"), "2");
  EXPECT_FALSE(
      ConfigKey(ConfigKey::kCurrentUser, ("Client\\" + std::string(250, 'L')).c_str(), true, false)
          .IsOpen());

  // What another tool sees in the file.
  const std::string rows = Sqlite3("select name,type,data from val");
  // The tool separates columns with "|"; the newline in the search makes sure that the data is
  // exactly 5.
  EXPECT_NE(rows.find("FontSize|1|5\n"), std::string::npos) << rows;

  // A second start finds the user's tree and copies nothing, whatever HKLM now holds.
  WriteMachineValue("Client", "SkinName", kx::kRegSz, Bytes("Red"));
  // A new subkey shows whether the decision is made for the whole tree: a copy that checked key by
  // key would bring this one over.
  WriteMachineValue("Added", "New", kx::kRegSz, Bytes("n"));
  ConfigKey::FirstStartCopy();
  EXPECT_EQ(Text(ConfigKey(ConfigKey::kCurrentUser, "Client", true, false), "SkinName"), "Blue");
  EXPECT_FALSE(ConfigKey(ConfigKey::kCurrentUser, "Added", true, false).IsOpen());
}

TEST_F(FirstStartCopyTest, WithoutMachineStoreNothingIsCreated) {
  ConfigKey::FirstStartCopy();
  // Opened without the create flag, so the check cannot bring about the key it looks for.
  EXPECT_FALSE(ConfigKey(ConfigKey::kCurrentUser, "", true, false).IsOpen());
}

}  // namespace
}  // namespace morvelta::testing
