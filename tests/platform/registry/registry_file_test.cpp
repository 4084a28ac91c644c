/*
 * Tests how store files are opened, created and refused, and how the two hives find theirs. The
 * first tests go through RegistryFile::Open with explicit paths; the last two go through
 * Registry::Get, which takes its paths from the environment variables the fixture sets. Stores are
 * often written in an inner block, so that the handles are released before the file is opened
 * again or inspected. Results are checked through the registry classes as well as from outside, by
 * file bytes, stat or raw SQL.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "platform/registry/reg_key.h"
#include "tests/platform/registry/temp_store.h"

namespace kx {
namespace {

using testing::TempStoreTest;

class RegistryFileTest : public TempStoreTest {
 protected:
  std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
  }

  void WriteFile(const std::string& path, const std::string& content) {
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before the test opens it.
    std::ofstream(path, std::ios::binary) << content;
  }

  // A SQLite file made by someone else, through the raw API.
  void MakeSqliteFile(const std::string& path, const char* sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
  }
};

TEST_F(RegistryFileTest, RefusesFilesThatAreNotOursAndLeavesThemAlone) {
  struct Case {
    const char* label;
    const char* sql;       // made with SQLite when set
    const char* contents;  // written raw otherwise
  };
  // A new store carries user_version 1, as the next test checks. The last row therefore has the
  // right version and can be refused only for its missing tables, while the row with version 2
  // does have a table named key.
  const Case cases[] = {
      {"text file", nullptr, "[Software]\nnot a database at all, just some text\n"},
      {"foreign tables", "CREATE TABLE people(name TEXT)", nullptr},
      {"newer store", "PRAGMA user_version=2; CREATE TABLE key(id INTEGER)", nullptr},
      {"version but no tables", "PRAGMA user_version=1", nullptr},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // A new name per row keeps a row from meeting the file of the one before it.
    const std::string path = dir_ + "/foreign" + std::to_string(n++);
    if (c.sql != nullptr) {
      MakeSqliteFile(path, c.sql);
    } else {
      WriteFile(path, c.contents);
    }
    const std::string before = ReadFile(path);
    for (bool writable : {true, false}) {
      std::string error;
      EXPECT_EQ(RegistryFile::Open(path, writable, &error), nullptr);
      EXPECT_FALSE(error.empty());
    }
    // The comparison sits inside EXPECT_TRUE so that a failure prints the message and not the
    // binary contents of both files.
    EXPECT_TRUE(ReadFile(path) == before) << "the file was changed";
  }
}

TEST_F(RegistryFileTest, NewFileGetsTheSchemaAndKeepsValuesAcrossReopen) {
  const std::string path = dir_ + "/store.sqlite";
  {
    auto file = RegistryFile::Open(path, true);
    ASSERT_NE(file, nullptr);
    RegKey key = MustOpen(file, "Software\\Morvelta");
    ASSERT_EQ(key.SetValue("Initialized", kRegDword, std::vector<uint8_t>{3, 0, 0, 0}),
              RegStatus::kOk);
  }
  EXPECT_EQ(RawQuery(path, "PRAGMA user_version"), 1);
  // The root key is the one row without a parent; a second one would mean two trees in the same
  // store.
  EXPECT_EQ(RawQuery(path, "SELECT count(*) FROM key WHERE parent IS NULL"), 1);

  auto file = RegistryFile::Open(path, false);
  ASSERT_NE(file, nullptr);
  EXPECT_FALSE(file->writable());
  // The path and the value name below are spelled in other case than when they were stored, so the
  // lookups must ignore case.
  RegKey key = MustOpen(file, "software\\morvelta", true, false);
  RegValue value;
  ASSERT_EQ(key.QueryValue("initialized", &value), RegStatus::kOk);
  EXPECT_EQ(value.type, kRegDword);
  EXPECT_EQ(value.data, (std::vector<uint8_t>{3, 0, 0, 0}));

  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  sqlite3_stmt* stmt = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "PRAGMA journal_mode", -1, &stmt, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
  EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)), "wal");
  sqlite3_finalize(stmt);
  sqlite3_close(db);
}

TEST_F(RegistryFileTest, ReadOnlyFileRefusesEveryWriteAndKeepsWhatWasStored) {
  {
    auto file = OpenFile();
    RegKey key = MustOpen(file, "k");
    ASSERT_EQ(key.SetValue("v", kRegSz, Bytes("stored")), RegStatus::kOk);
  }
  std::string error;
  auto file = RegistryFile::Open(dir_ + "/store.sqlite", false, &error);
  ASSERT_NE(file, nullptr) << error;
  RegKey key;
  // The key exists, so the refusal comes from asking for a writable handle. The next call asks for
  // a read-only handle but would have to create the key, which is a write too.
  EXPECT_EQ(RegKey::Open(file, "k", false, false, &key), RegStatus::kAccessDenied);
  EXPECT_EQ(RegKey::Open(file, "new", true, true, &key), RegStatus::kAccessDenied);
  key = MustOpen(file, "k", true, false);
  EXPECT_EQ(key.SetValue("v", kRegSz, Bytes("changed")), RegStatus::kAccessDenied);
  EXPECT_EQ(key.DeleteValue("v"), RegStatus::kAccessDenied);
  RegValue value;
  ASSERT_EQ(key.QueryValue("v", &value), RegStatus::kOk);
  EXPECT_EQ(Text(value.data), "stored");
  // Beginning a transaction is not a write in itself, so it must succeed on a read-only store as
  // well.
  RegTransaction read(*file);
  EXPECT_TRUE(read.ok());
}

TEST_F(RegistryFileTest, MissingFileIsNotCreatedReadOnly) {
  EXPECT_EQ(RegistryFile::Open(dir_ + "/absent.sqlite", false), nullptr);
  struct stat st;
  EXPECT_NE(::stat((dir_ + "/absent.sqlite").c_str(), &st), 0);
}

TEST_F(RegistryFileTest, MissingLocalMachineGivesNullAndIsNotCreated) {
  EXPECT_EQ(Registry::Get(Hive::kLocalMachine), nullptr);
  RegKey key;
  EXPECT_EQ(RegKey::Open(Hive::kLocalMachine, "Software", true, false, &key), RegStatus::kNotFound);
  struct stat st;
  EXPECT_NE(::stat(hklm_path_.c_str(), &st), 0);

  // An installer puts the file there; the next look finds it, read-only.
  {
    // Opened by path because Registry::Get hands out this hive read-only, as checked below.
    auto installer = RegistryFile::Open(hklm_path_, true);
    ASSERT_NE(installer, nullptr);
    RegKey k = MustOpen(installer, "Software\\Morvelta");
    ASSERT_EQ(k.SetValue("x", kRegSz, Bytes("1")), RegStatus::kOk);
  }
  // There is no Reset since the first Get returned null, so a missing file must not be remembered
  // as missing.
  auto hklm = Registry::Get(Hive::kLocalMachine);
  ASSERT_NE(hklm, nullptr);
  EXPECT_FALSE(hklm->writable());
  EXPECT_EQ(RegKey::Open(Hive::kLocalMachine, "Software\\Morvelta", true, false, &key),
            RegStatus::kOk);
  EXPECT_EQ(key.SetValue("x", kRegSz, Bytes("2")), RegStatus::kAccessDenied);
}

TEST_F(RegistryFileTest, CurrentUserHiveIsCachedAndFollowsTheEnvironmentAfterReset) {
  // Neither a nor a/b exists yet, so Get has to create the folders as well as the file.
  const std::string nested = dir_ + "/a/b/registry.sqlite";
  ::setenv("MORVELTA_HKCU_DB", nested.c_str(), 1);
  Registry::Reset();
  auto first = Registry::Get(Hive::kCurrentUser);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first, Registry::Get(Hive::kCurrentUser));
  EXPECT_EQ(first->path(), nested);
  struct stat st;
  ASSERT_EQ(::stat((dir_ + "/a/b").c_str(), &st), 0);
  // The mask keeps only the permission bits; 0700 gives access to the owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  ::unsetenv("MORVELTA_HKCU_DB");
  // Get returns the same file as long as it is cached, as shown above, so the changed environment
  // counts only after this Reset. Without the variable, the path falls back to XDG_CONFIG_HOME,
  // which the fixture points to the config folder.
  Registry::Reset();
  auto second = Registry::Get(Hive::kCurrentUser);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->path(), dir_ + "/config/morvelta/registry.sqlite");
  ASSERT_EQ(::stat((dir_ + "/config/morvelta").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

}  // namespace
}  // namespace kx
