#pragma once

// Gives every test its own store files and key file, so tests run in parallel without
// sharing anything, and helpers to look at the store beneath ConfigKey.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/core/config/config_key.h"
#include "platform/registry/reg_key.h"

namespace morvelta::testing {

class ConfigStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "configkey-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    hkcu_path_ = dir_ + "/hkcu.sqlite";
    hklm_path_ = dir_ + "/hklm.sqlite";
    setenv("MORVELTA_HKCU_DB", hkcu_path_.c_str(), 1);
    setenv("MORVELTA_HKLM_DB", hklm_path_.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (dir_ + "/config").c_str(), 1);
    unsetenv("MORVELTA_KEY_FILE");
    kx::Registry::Reset();
    ConfigKey::SetRootName(ConfigKey::kDefaultRootName);
  }

  void TearDown() override {
    kx::Registry::Reset();
    ConfigKey::SetRootName(ConfigKey::kDefaultRootName);
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  // A key of the user's store opened below the hive root, beneath ConfigKey.
  static kx::RegKey RawUserKey(const std::string& path, bool create = false) {
    kx::RegKey key;
    kx::RegKey::Open(kx::Hive::kCurrentUser, path, false, create, &key);
    return key;
  }

  static kx::RegValue RawValue(const kx::RegKey& key, const char* name) {
    kx::RegValue value;
    if (key.QueryValue(name, &value) != kx::RegStatus::kOk) value.type = kx::kRegNone;
    return value;
  }

  static std::vector<uint8_t> Bytes(std::string_view text) {
    return std::vector<uint8_t>(text.begin(), text.end());
  }

  // Output of the sqlite3 command-line tool on the user's store.
  std::string Sqlite3(const std::string& command) const {
    const std::string line = "sqlite3 '" + hkcu_path_ + "' '" + command + "'";
    std::string out;
    FILE* pipe = popen(line.c_str(), "r");
    if (pipe == nullptr) return out;
    char chunk[4096];
    size_t got;
    while ((got = fread(chunk, 1, sizeof chunk, pipe)) > 0) out.append(chunk, got);
    pclose(pipe);
    return out;
  }

  std::string dir_;
  std::string hkcu_path_;
  std::string hklm_path_;
};

}  // namespace morvelta::testing
