/*
 * Exercises registry keys and values kept in an SQLite file: naming, order, renaming, deletion and
 * access rights. Tests work through key handles opened by path, often several on one key, so that
 * a change made through one is seen through another. Where a handle cannot show the effect, the
 * rows of the tables are counted directly. Each test starts with its own store and a handle on the
 * root key. Opening takes a read-only flag and a create flag, in that order, and lookups ignore
 * case throughout.
 */
#include "platform/registry/reg_key.h"

#include <gtest/gtest.h>

#include "tests/platform/registry/temp_store.h"

namespace kx {
namespace {

using ::testing::ElementsAre;
using testing::TempStoreTest;

class RegKeyTest : public TempStoreTest {
 protected:
  void SetUp() override {
    TempStoreTest::SetUp();
    file_ = OpenFile();
    ASSERT_NE(file_, nullptr);
    // The empty path opens the root key itself; the tests enumerate, rename and delete top-level
    // keys through this handle.
    root_ = MustOpen(file_, "");
  }

  // Counts over the file and not through the key classes, so rows left behind that no handle can
  // reach are counted too.
  int64_t Rows(const char* table) {
    return RawQuery(file_->path(), (std::string("SELECT count(*) FROM ") + table).c_str());
  }

  void SetText(RegKey& key, std::string_view name, std::string_view text) {
    const auto data = Bytes(text);
    ASSERT_EQ(key.SetValue(name, kRegSz, data), RegStatus::kOk) << name;
  }

  // Any failure gives the marker, be it a missing value, a deleted key or a closed handle. Tests
  // that care which one it was call QueryValue themselves.
  std::string GetText(const RegKey& key, std::string_view name) {
    RegValue value;
    const RegStatus status = key.QueryValue(name, &value);
    return status == RegStatus::kOk ? Text(value.data) : "<missing>";
  }

  std::shared_ptr<RegistryFile> file_;
  RegKey root_;
};

TEST_F(RegKeyTest, SubKeysEnumerateInRegistryOrder) {
  for (const char* name : {"b", "A", "_x", "a1"}) MustOpen(file_, name);
  // Upper-casing puts letters before '_' (SQLite's NOCASE would not).
  EXPECT_THAT(SubKeys(root_), ElementsAre("A", "a1", "b", "_x"));
  std::string name;
  // Indexes run from 0 to 3 for the four keys; one past the end answers kNotFound, which is how a
  // caller knows to stop.
  EXPECT_EQ(root_.EnumSubKey(4, &name), RegStatus::kNotFound);
}

TEST_F(RegKeyTest, NamesAreCaseInsensitiveAndKeepTheirStoredCase) {
  RegKey client = MustOpen(file_, "Software\\Morvelta\\Client");
  SetText(client, "FontSize", "4");

  RegKey again = MustOpen(file_, "SOFTWARE\\morvelta\\CLIENT");
  EXPECT_EQ(GetText(again, "fontsize"), "4");
  // Writing under another spelling overwrites the value that is there. The first spelling stays,
  // as the enumeration below shows.
  SetText(again, "FONTSIZE", "5");

  EXPECT_THAT(SubKeys(root_), ElementsAre("Software"));
  EXPECT_THAT(ValueNames(client), ElementsAre("FontSize"));
  EXPECT_EQ(GetText(client, "FontSize"), "5");
  EXPECT_EQ(Rows("key"), 4);  // root + three components, nothing duplicated
}

// An overwrite, even in another case, keeps the value's place. Deleting it and setting it again
// makes a new value, which goes to the end: c, a, b becomes c, b, a.
TEST_F(RegKeyTest, ValuesEnumerateInCreationOrderAndOverwriteKeepsItsPlace) {
  RegKey key = MustOpen(file_, "k");
  for (const char* name : {"c", "a", "b"}) SetText(key, name, name);
  SetText(key, "A", "new");
  EXPECT_THAT(ValueNames(key), ElementsAre("c", "a", "b"));
  EXPECT_EQ(GetText(key, "a"), "new");

  ASSERT_EQ(key.DeleteValue("a"), RegStatus::kOk);
  EXPECT_EQ(key.DeleteValue("a"), RegStatus::kNotFound);
  SetText(key, "a", "again");
  EXPECT_THAT(ValueNames(key), ElementsAre("c", "b", "a"));
}

TEST_F(RegKeyTest, ValueKeepsTypeAndBytes) {
  RegKey key = MustOpen(file_, "k");
  // The zero bytes at both ends show that the length is stored and nothing is cut at a terminator.
  // The bytes are no proper string list either, yet they are kept unchecked under that type.
  const std::vector<uint8_t> binary = {0, 1, 0xFF, 0};
  ASSERT_EQ(key.SetValue("", kRegMultiSz, binary), RegStatus::kOk);  // "" = default value
  ASSERT_EQ(key.SetValue("empty", kRegBinary, {}), RegStatus::kOk);
  RegValue value;
  ASSERT_EQ(key.QueryValue("", &value), RegStatus::kOk);
  EXPECT_EQ(value.type, kRegMultiSz);
  EXPECT_EQ(value.data, binary);
  // The RegValue still holds four bytes from the query before, so the empty result also shows that
  // QueryValue replaces old contents.
  ASSERT_EQ(key.QueryValue("empty", &value), RegStatus::kOk);
  EXPECT_EQ(value.type, kRegBinary);
  EXPECT_TRUE(value.data.empty());
  EXPECT_EQ(key.QueryValue("absent", &value), RegStatus::kNotFound);
}

TEST_F(RegKeyTest, RenameToAbsentNameMovesTheTree) {
  RegKey deep = MustOpen(file_, "old\\x\\y");
  SetText(deep, "v", "deep");
  ASSERT_EQ(root_.RenameSubKey("OLD", "new"), RegStatus::kOk);

  RegKey moved;
  // Opened without the create flag, so a tree that had not moved would give an error here and not
  // a fresh, empty key.
  ASSERT_EQ(RegKey::Open(file_, "new\\x\\y", true, false, &moved), RegStatus::kOk);
  EXPECT_EQ(GetText(moved, "v"), "deep");
  RegKey gone;
  EXPECT_EQ(RegKey::Open(file_, "old", true, false, &gone), RegStatus::kNotFound);
  // The handle follows its key, which only changed its name.
  EXPECT_EQ(GetText(deep, "v"), "deep");
}

// The target keeps its own values and their places. A value in both takes the old key's data, so
// v2 stays first with "old2", and v1, found only in the old key, is added at the end. Subkeys
// merge by the same rule at every depth: "s" goes into "S", which keeps its spelling, and only_old
// moves over whole.
TEST_F(RegKeyTest, RenameOntoExistingKeyMergesAndOldValuesWin) {
  RegKey old_key = MustOpen(file_, "old");
  SetText(old_key, "v1", "old1");
  SetText(old_key, "v2", "old2");
  RegKey old_s = MustOpen(file_, "old\\s");
  SetText(old_s, "a", "oa");
  RegKey only_old = MustOpen(file_, "old\\only_old\\leaf");
  SetText(only_old, "x", "ox");

  RegKey new_key = MustOpen(file_, "new");
  SetText(new_key, "v2", "new2");
  SetText(new_key, "v3", "new3");
  RegKey new_s = MustOpen(file_, "new\\S");
  SetText(new_s, "b", "nb");
  SetText(new_s, "A", "na");

  ASSERT_EQ(root_.RenameSubKey("old", "new"), RegStatus::kOk);

  EXPECT_THAT(SubKeys(root_), ElementsAre("new"));
  EXPECT_THAT(ValueNames(new_key), ElementsAre("v2", "v3", "v1"));
  EXPECT_EQ(GetText(new_key, "v2"), "old2");
  EXPECT_EQ(GetText(new_key, "v3"), "new3");
  EXPECT_THAT(SubKeys(new_key), ElementsAre("only_old", "S"));
  EXPECT_EQ(GetText(new_s, "a"), "oa");
  EXPECT_EQ(GetText(new_s, "b"), "nb");
  RegKey leaf;
  ASSERT_EQ(RegKey::Open(file_, "new\\only_old\\leaf", true, false, &leaf), RegStatus::kOk);
  EXPECT_EQ(GetText(leaf, "x"), "ox");
  // In a merge the old key ceases to exist, so its handle reports a deleted key. After a plain
  // rename the handle goes on working.
  EXPECT_EQ(old_key.QueryValue("v1", nullptr), RegStatus::kKeyDeleted);
}

// The new name finds the very key being renamed. Taken for an existing target, the key would be
// merged into itself and lost, so the value and its handle must both survive.
TEST_F(RegKeyTest, RenameThatOnlyChangesCaseIsAPlainRename) {
  RegKey key = MustOpen(file_, "abc");
  SetText(key, "v", "1");
  ASSERT_EQ(root_.RenameSubKey("abc", "ABC"), RegStatus::kOk);
  EXPECT_THAT(SubKeys(root_), ElementsAre("ABC"));
  EXPECT_EQ(GetText(key, "v"), "1");
  EXPECT_EQ(root_.RenameSubKey("missing", "x"), RegStatus::kNotFound);
}

TEST_F(RegKeyTest, DeleteSubKeyRemovesTheTreeAndItsHandlesFail) {
  RegKey deep = MustOpen(file_, "a\\b\\c");
  SetText(deep, "v", "1");
  RegKey a = MustOpen(file_, "a");
  SetText(a, "w", "2");
  RegKey keep = MustOpen(file_, "keep");
  ASSERT_EQ(root_.DeleteSubKey("A"), RegStatus::kOk);

  EXPECT_THAT(SubKeys(root_), ElementsAre("keep"));
  // Neither the value of the deleted key nor the one two levels below it may stay behind without a
  // key.
  EXPECT_EQ(Rows("val"), 0);
  RegValue value;
  std::string name;
  RegKey sub;
  EXPECT_EQ(deep.QueryValue("v", &value), RegStatus::kKeyDeleted);
  EXPECT_EQ(deep.SetValue("v", kRegSz, Bytes("x")), RegStatus::kKeyDeleted);
  EXPECT_EQ(deep.DeleteValue("v"), RegStatus::kKeyDeleted);
  EXPECT_EQ(deep.EnumSubKey(0, &name), RegStatus::kKeyDeleted);
  EXPECT_EQ(deep.EnumValue(0, &value), RegStatus::kKeyDeleted);
  // Even with the create flag nothing may be made below a deleted key, as the new key would have
  // no parent in the tree.
  EXPECT_EQ(deep.OpenSubKey("d", false, true, &sub), RegStatus::kKeyDeleted);
  EXPECT_EQ(deep.RenameSubKey("x", "y"), RegStatus::kKeyDeleted);
  EXPECT_EQ(root_.DeleteSubKey("a"), RegStatus::kNotFound);
  EXPECT_EQ(root_.DeleteSubKey(""), RegStatus::kInvalidName);  // never the key itself
}

// Handles find their key by its id. SQLite, unless told otherwise, gives a new row the highest id
// plus one, so deleting the newest key and adding another is just the case where an id would
// return. The old handle would then write "stray" into the new key.
TEST_F(RegKeyTest, DeletedKeyIdIsNeverReused) {
  RegKey last = MustOpen(file_, "last");
  ASSERT_EQ(root_.DeleteSubKey("last"), RegStatus::kOk);
  RegKey fresh = MustOpen(file_, "fresh");
  EXPECT_EQ(last.SetValue("v", kRegSz, Bytes("stray")), RegStatus::kKeyDeleted);
  EXPECT_TRUE(ValueNames(fresh).empty());
}

TEST_F(RegKeyTest, InvalidNamesAreRefusedAndNothingIsWritten) {
  struct Case {
    const char* label;
    std::string path;
  };
  const std::string long_name(256, 'n');
  const Case cases[] = {
      {"leading backslash", "\\a"},
      {"trailing backslash", "a\\"},
      {"double backslash", "a\\\\b"},
      {"256 characters", long_name},
      {"valid then too long", "a\\b\\" + long_name},
      {"control character", std::string("a\\x\x01")},
      {"delete character", std::string("x\x7f")},
      {"embedded NUL", std::string("x\0y", 3)},
  };
  // Counted before any attempt, so that a key made on the way to an invalid part shows. In "a\b\"
  // plus the long name the first two parts are fine, but the whole path must be checked before
  // anything is created.
  const int64_t keys_before = Rows("key");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    RegKey key;
    EXPECT_EQ(RegKey::Open(file_, c.path, false, true, &key), RegStatus::kInvalidName);
    EXPECT_FALSE(key.IsOpen());
    EXPECT_EQ(root_.OpenSubKey(c.path, false, true, &key), RegStatus::kInvalidName);
  }
  EXPECT_EQ(Rows("key"), keys_before);

  MustOpen(file_, "a");
  // A new name is a single component, so a backslash is refused; renaming cannot move a key to
  // another parent.
  EXPECT_EQ(root_.RenameSubKey("a", "x\\y"), RegStatus::kInvalidName);
  EXPECT_EQ(root_.RenameSubKey("a", ""), RegStatus::kInvalidName);
  EXPECT_THAT(SubKeys(root_), ElementsAre("a"));
}

TEST_F(RegKeyTest, IsValidComponentTable) {
  struct Case {
    std::string name;
    bool valid;
  };
  std::string accented;
  // The limit of 255 counts characters, not bytes: these take two bytes each in UTF-8, and the
  // name is still valid at 510. One more letter makes 256 characters and is refused.
  for (int i = 0; i < 255; ++i) accented += "\xC3\xA9";  // 255 characters, 510 bytes
  const Case cases[] = {
      {"Client", true},     {"a b_c.d-é", true},     {std::string(255, 'x'), true},
      {accented, true},     {accented + "e", false}, {std::string(256, 'x'), false},
      {"", false},          {"a\\b", false},         {"\x01", false},
      {"tab\there", false}, {"\x7f", false},         {"x'); DROP TABLE key; --", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(RegKey::IsValidComponent(c.name), c.valid);
  }
}

TEST_F(RegKeyTest, HostileNamesAreJustNames) {
  const std::string hostile = "x'); DROP TABLE key; --";
  // The backslash splits this into two keys, one with a single quote in its name and one with a
  // double quote, so both kinds of SQL quoting are tried.
  RegKey key = MustOpen(file_, hostile + "\\\"; DELETE FROM val; --");
  SetText(key, hostile, hostile);
  // Found again in another case and without the create flag, so the names were stored whole and
  // compared as plain text.
  RegKey again = MustOpen(file_, hostile + "\\\"; delete from VAL; --", true, false);
  EXPECT_EQ(GetText(again, hostile), hostile);
  EXPECT_THAT(SubKeys(root_), ElementsAre(hostile));
  EXPECT_EQ(Rows("val"), 1);
}

TEST_F(RegKeyTest, ReadOnlyHandleRefusesChanges) {
  RegKey writer = MustOpen(file_, "k\\sub");
  SetText(writer, "v", "kept");
  RegKey reader = MustOpen(file_, "k", true, false);
  RegKey sub;
  EXPECT_EQ(reader.SetValue("v", kRegSz, Bytes("x")), RegStatus::kAccessDenied);
  EXPECT_EQ(reader.DeleteValue("v"), RegStatus::kAccessDenied);
  EXPECT_EQ(reader.DeleteSubKey("sub"), RegStatus::kAccessDenied);
  EXPECT_EQ(reader.RenameSubKey("sub", "other"), RegStatus::kAccessDenied);
  EXPECT_EQ(reader.OpenSubKey("new", false, true, &sub), RegStatus::kAccessDenied);
  // Creating needs a writable handle, so asking for both is refused when the key is missing.
  EXPECT_EQ(RegKey::Open(file_, "missing", true, true, &sub), RegStatus::kAccessDenied);
  // Opening what exists is still fine, also for writing.
  ASSERT_EQ(reader.OpenSubKey("sub", false, false, &sub), RegStatus::kOk);
  EXPECT_EQ(sub.path(), "k\\sub");
  EXPECT_EQ(GetText(sub, "v"), "kept");
  // After all the refusals "sub" is still there under its name and no "new" has appeared beside
  // it.
  EXPECT_THAT(SubKeys(MustOpen(file_, "k")), ElementsAre("sub"));
}

TEST_F(RegKeyTest, OpenWithoutCreateOfMissingKeyFails) {
  RegKey key;
  EXPECT_EQ(RegKey::Open(file_, "no\\such", false, false, &key), RegStatus::kNotFound);
  EXPECT_FALSE(key.IsOpen());
  // Opening on no file at all is answered like a missing key, so callers need no separate check
  // for a store that failed to open.
  EXPECT_EQ(RegKey::Open(nullptr, "x", true, false, &key), RegStatus::kNotFound);
  EXPECT_EQ(key.QueryValue("v", nullptr), RegStatus::kNotFound);  // closed handle
}

}  // namespace
}  // namespace kx
