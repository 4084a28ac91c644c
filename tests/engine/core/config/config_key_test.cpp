/*
 * Checks how ConfigKey builds paths, opens, reads, lists, renames and deletes keys, on the
 * registry that the fixture provides. The constructor's last two arguments ask for read-only
 * access and for creation, and most tests turn on how they combine. The root name is static and
 * goes into each path, so the test that changes it sets it back to the value the others expect.
 * Several checks go around the class and look a path up with RawUserKey.
 */
#include "engine/core/config/config_key.h"

#include <string>
#include <vector>

#include "tests/engine/core/config/config_store_fixture.h"

namespace morvelta::testing {
namespace {

class ConfigKeyTest : public ConfigStoreTest {};

TEST_F(ConfigKeyTest, RootNameShapesEveryPath) {
  struct Case {
    const char* name;
    const char* root;
    const char* expected_path;
  };
  // An empty or null root drops out together with its backslash: the path is Software\Client, with
  // no empty component in the middle.
  const Case cases[] = {
      {"program's root", "Morvelta\\Brisvane", "Software\\Morvelta\\Brisvane\\Client"},
      {"empty root", "", "Software\\Client"},
      {"null root", nullptr, "Software\\Client"},
      {"default root", "Morvelta", "Software\\Morvelta\\Client"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ConfigKey::SetRootName(c.root);
    ConfigKey key(ConfigKey::kCurrentUser, "Client", false, true);
    ASSERT_TRUE(key.IsOpen());
    EXPECT_TRUE(key.IsValid());
    EXPECT_EQ(key.full_path(), c.expected_path);
    EXPECT_STREQ(key.LeafName(), "Client");
    // Looks the key up by its path, to show that it was created there and that full_path() is not
    // just text.
    EXPECT_TRUE(RawUserKey(c.expected_path).IsOpen());
  }
  ConfigKey::SetRootName("Morvelta");
  EXPECT_EQ(ConfigKey::RootName(), ConfigKey::kDefaultRootName);
}

TEST_F(ConfigKeyTest, OpenRules) {
  // Read-only never creates, even when asked to.
  ConfigKey missing(ConfigKey::kCurrentUser, "Client", true, true);
  EXPECT_FALSE(missing.IsOpen());
  EXPECT_FALSE(missing.IsValid());
  // Null and not an empty string, so a caller must check it before making a std::string of it.
  EXPECT_EQ(missing.LeafName(), nullptr);
  int number = 1;
  EXPECT_EQ(missing.GetValue(&number, 4, ConfigKey::kNumber, "FontSize"), 0);
  EXPECT_FALSE(missing.SetValue(&number, 4, ConfigKey::kNumber, "FontSize"));
  // Writable but not asked to create: a missing key stays missing.
  EXPECT_FALSE(ConfigKey(ConfigKey::kCurrentUser, "Client", false, false).IsOpen());

  ConfigKey created(ConfigKey::kCurrentUser, "Client", false, true);
  ASSERT_TRUE(created.SetValue(&number, 4, ConfigKey::kNumber, "FontSize"));

  // Names are case-insensitive; a read-only key refuses every change.
  ConfigKey reader(ConfigKey::kCurrentUser, "CLIENT", true, false);
  ASSERT_TRUE(reader.IsOpen());
  int read = 0;
  // The answer is the number of bytes read, here 4 for a number; 0 stands for nothing read, as
  // with the closed key above.
  EXPECT_EQ(reader.GetValue(&read, 4, ConfigKey::kNumber, "fontsize"), 4);
  EXPECT_EQ(read, 1);
  EXPECT_FALSE(reader.SetValue(&number, 4, ConfigKey::kNumber, "FontSize"));
  EXPECT_FALSE(reader.DeleteValue("FontSize"));

  // HKLM is absent in this fixture: every open there fails.
  EXPECT_FALSE(ConfigKey(ConfigKey::kLocalMachine, "Client", true, false).IsOpen());
}

TEST_F(ConfigKeyTest, SubKeysEnumerateInRegistryOrder) {
  ConfigKey client(ConfigKey::kCurrentUser, "Client", false, true);
  ConfigKey target;
  // With no subkeys the walk ends at once and leaves the target closed.
  EXPECT_FALSE(client.NextSubKey(target));
  EXPECT_FALSE(target.IsOpen());

  for (const char* name : {"b", "A", "_x", "a1"}) {
    ASSERT_TRUE(
        ConfigKey(ConfigKey::kCurrentUser, (std::string("Client\\") + name).c_str(), false, true)
            .IsOpen());
  }
  client.BeginEnum(true);
  std::vector<std::string> names;
  while (client.NextSubKey(target)) {
    names.push_back(target.LeafName());
    EXPECT_EQ(target.full_path(), "Software\\Morvelta\\Client\\" + names.back());
  }
  // The order ignores case and compares as if in capitals: "_" comes after "Z" but before "a", so
  // a comparison in small letters would put "_x" first.
  EXPECT_EQ(names, (std::vector<std::string>{"A", "a1", "b", "_x"}));
  // Opened read-only as BeginEnum asked; the finished walk stays finished.
  int one = 1;
  EXPECT_FALSE(target.SetValue(&one, 4, ConfigKey::kNumber, "N"));
  EXPECT_FALSE(client.NextSubKey(target));

  // Starts the walk over from the first subkey, this time with keys that can be written.
  client.BeginEnum(false);
  ASSERT_TRUE(client.NextSubKey(target));
  EXPECT_TRUE(target.SetValue(&one, 4, ConfigKey::kNumber, "N"));
}

TEST_F(ConfigKeyTest, NextValueAdvancesAlsoOnAValueItCannotRead) {
  ConfigKey key(ConfigKey::kCurrentUser, "Client", false, true);
  const int five = 5;
  const uint8_t blob[] = {1, 2, 3};
  ASSERT_TRUE(key.SetValue(&five, 4, ConfigKey::kNumber, "N"));
  ASSERT_TRUE(key.SetValue(blob, 3, ConfigKey::kRaw, "B"));
  // Text sizes count the closing null, so "x" is 2 bytes.
  ASSERT_TRUE(key.SetValue("x", 2, ConfigKey::kText, "T"));

  struct Step {
    int result;
    const char* name;
    std::string text;
  };
  // The number 5 read as text is "5" and its null, 2 bytes. The raw value cannot be read as text
  // and answers 0 with an empty name, yet the next call moves on to "T". The last 0 is the end of
  // the list, so the result alone does not tell an unreadable value from the end.
  const Step steps[] = {{2, "N", "5"}, {0, "", ""}, {2, "T", "x"}, {0, "", ""}};
  key.BeginValueEnum();
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    std::vector<uint8_t> data;
    std::string name;
    EXPECT_EQ(key.NextValue(&data, ConfigKey::kText, &name), step.result);
    EXPECT_EQ(name, step.name);
    if (step.result > 0) {
      EXPECT_STREQ(reinterpret_cast<const char*>(data.data()), step.text.c_str());
    }
  }
}

TEST_F(ConfigKeyTest, RenameAndDeleteMoveWholeTrees) {
  ConfigKey servers(ConfigKey::kCurrentUser, "Current configuration\\Servers", false, true);
  ConfigKey deep(ConfigKey::kCurrentUser, "Current configuration\\Servers\\Old\\Sub\\Deep", false,
                 true);
  ASSERT_TRUE(deep.SetValue("v", 2, ConfigKey::kText, "Desk"));
  // Opened without creation: Old exists already, made on the way to Deep.
  ConfigKey old_key(ConfigKey::kCurrentUser, "Current configuration\\Servers\\Old", false, false);
  ASSERT_TRUE(old_key.SetValue("h", 2, ConfigKey::kText, "HomeBroker"));

  // One value lies directly in Old and one two levels below it; the checks that follow look for
  // both under the new name.
  ASSERT_TRUE(servers.RenameSubKey("Old", "New"));
  EXPECT_FALSE(
      ConfigKey(ConfigKey::kCurrentUser, "Current configuration\\Servers\\Old", true, false)
          .IsOpen());
  ConfigKey moved(ConfigKey::kCurrentUser, "Current configuration\\Servers\\New\\Sub\\Deep", false,
                  false);
  char text[8] = {};
  EXPECT_EQ(moved.GetValue(text, sizeof text, ConfigKey::kText, "Desk"), 2);
  EXPECT_STREQ(text, "v");
  ConfigKey renamed(ConfigKey::kCurrentUser, "Current configuration\\Servers\\New", true, false);
  EXPECT_EQ(renamed.GetValue(text, sizeof text, ConfigKey::kText, "HomeBroker"), 2);

  ConfigKey reader(ConfigKey::kCurrentUser, "Current configuration\\Servers", true, false);
  // The refusals come first, while the tree is still there: a read-only parent, an empty name and
  // a null name must leave it in place for the delete that succeeds.
  EXPECT_FALSE(reader.DeleteSubKey("New"));
  EXPECT_FALSE(servers.DeleteSubKey(""));
  EXPECT_FALSE(servers.DeleteSubKey(nullptr));
  ASSERT_TRUE(servers.DeleteSubKey("New"));
  EXPECT_TRUE(servers.IsOpen());
  EXPECT_FALSE(RawUserKey(servers.full_path() + "\\New").IsOpen());
  EXPECT_FALSE(RawUserKey(servers.full_path() + "\\New\\Sub\\Deep").IsOpen());
  // A handle to a deleted key fails instead of writing somewhere else.
  EXPECT_FALSE(moved.SetValue("x", 2, ConfigKey::kText, "Desk"));
  EXPECT_EQ(moved.GetValue(text, sizeof text, ConfigKey::kText, "Desk"), 0);
}

TEST_F(ConfigKeyTest, ForeignNamesAreCheckedAsOneComponent) {
  struct Case {
    std::string name;
    bool valid;
  };
  // A backslash would split the name into two components, and a control character is refused as
  // well. The length limit is tested on both sides: 255 characters pass, 256 do not.
  const Case cases[] = {
      {"ABCD", true},
      {"", false},
      {"a\\b", false},
      {"a\x01", false},
      {std::string(255, 'x'), true},
      {std::string(256, 'x'), false},
  };
  for (const Case& c : cases) {
    // Cut to 16 characters, so that the long names do not flood a failure message.
    SCOPED_TRACE(c.name.substr(0, 16));
    EXPECT_EQ(ConfigKey::IsValidComponent(c.name), c.valid);
  }
}

}  // namespace
}  // namespace morvelta::testing
