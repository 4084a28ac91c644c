#pragma once

// Gives every test its own store files and key file, so tests run in parallel without
// sharing anything, and helpers to look at the store beneath ConfigKey.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "engine/core/config/config_key.h"
#include "platform/registry/reg_key.h"
#include "tests/platform/registry/temp_store.h"
#include "tests/support/run_command.h"

namespace morvelta::testing {

class ConfigStoreTest : public kx::testing::TempStoreTest {
 protected:
  void SetUp() override {
    kx::testing::TempStoreTest::SetUp();
    ConfigKey::SetRootName(ConfigKey::kDefaultRootName);
  }

  void TearDown() override {
    ConfigKey::SetRootName(ConfigKey::kDefaultRootName);
    kx::testing::TempStoreTest::TearDown();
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

  // Output of the sqlite3 command-line tool on the user's store.
  std::string Sqlite3(const std::string& command) const {
    return kx::testing::RunShell("sqlite3 '" + hkcu_path_ + "' '" + command + "'").output;
  }
};

}  // namespace morvelta::testing
