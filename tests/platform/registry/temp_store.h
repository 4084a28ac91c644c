#pragma once

// A private folder per test with the hive paths and the key file pointed into it, so
// that parallel tests never share a store.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "platform/registry/reg_collation.h"
#include "platform/registry/reg_key.h"

namespace kx::testing {

class TempStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "kxreg-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    hkcu_path_ = dir_ + "/hkcu.sqlite";
    hklm_path_ = dir_ + "/hklm.sqlite";
    ::setenv("MORVELTA_HKCU_DB", hkcu_path_.c_str(), 1);
    ::setenv("MORVELTA_HKLM_DB", hklm_path_.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (dir_ + "/config").c_str(), 1);
    ::unsetenv("MORVELTA_KEY_FILE");
    Registry::Reset();
  }

  void TearDown() override {
    Registry::Reset();
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  // A fresh writable store file in the test folder.
  std::shared_ptr<RegistryFile> OpenFile(const std::string& name = "store.sqlite") {
    std::string error;
    auto file = RegistryFile::Open(dir_ + "/" + name, true, &error);
    EXPECT_NE(file, nullptr) << error;
    return file;
  }

  static RegKey MustOpen(const std::shared_ptr<RegistryFile>& file, std::string_view path,
                         bool read_only = false, bool create = true) {
    RegKey key;
    EXPECT_EQ(RegKey::Open(file, path, read_only, create, &key), RegStatus::kOk) << path;
    return key;
  }

  static std::vector<uint8_t> Bytes(std::string_view text) {
    return std::vector<uint8_t>(text.begin(), text.end());
  }

  static std::string Text(const std::vector<uint8_t>& data) {
    return std::string(data.begin(), data.end());
  }

  static std::vector<std::string> SubKeys(const RegKey& key) {
    std::vector<std::string> names;
    std::string name;
    for (uint32_t i = 0; key.EnumSubKey(i, &name) == RegStatus::kOk; ++i) names.push_back(name);
    return names;
  }

  static std::vector<std::string> ValueNames(const RegKey& key) {
    std::vector<std::string> names;
    RegValue value;
    for (uint32_t i = 0; key.EnumValue(i, &value) == RegStatus::kOk; ++i) {
      names.push_back(value.name);
    }
    return names;
  }

  // One integer through a separate raw connection, as another process would see it.
  static int64_t RawQuery(const std::string& path, const char* sql) {
    sqlite3* db = nullptr;
    int64_t result = -1;
    // The collation is needed as soon as SQLite picks one of the name indexes.
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
        RegisterRegCollation(db)) {
      sqlite3_stmt* stmt = nullptr;
      if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) == SQLITE_OK &&
          sqlite3_step(stmt) == SQLITE_ROW) {
        result = sqlite3_column_int64(stmt, 0);
      }
      sqlite3_finalize(stmt);
    }
    sqlite3_close(db);
    return result;
  }

  std::string dir_;
  std::string hkcu_path_;
  std::string hklm_path_;
};

}  // namespace kx::testing
