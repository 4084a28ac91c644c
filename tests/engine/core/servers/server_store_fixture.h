/*
 * Prepares and inspects the current-user settings store for server tests. Endpoints go in through
 * EndpointList and come back as whole records or as host:port strings, while single settings go
 * through ConfigKey. Two helpers go around the engine to the SQLite file itself, one to search its
 * dump and one to make chosen writes fail. Writers report trouble through fatal assertions;
 * readers return an empty list or a fixed substitute.
 */
#pragma once

// A temporary store with helpers to seed and read server endpoint lists.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cctype>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/config/config_key.h"
#include "engine/core/config/config_values.h"
#include "engine/core/endpoint/endpoint.h"
#include "engine/core/endpoint/endpoint_list.h"
#include "platform/registry/reg_collation.h"
#include "tests/engine/core/config/config_store_fixture.h"

namespace morvelta::testing {

// A plain endpoint: only host, port and protocol are given, and the remaining arguments are null
// or zero.
inline Endpoint Direct(const char* host, uint16_t port, const char* protocol = "TCP") {
  return Endpoint(host, port, protocol, nullptr, 0, nullptr, nullptr, 0, nullptr, 0, nullptr,
                  nullptr);
}

class ServerStoreTest : public ConfigStoreTest {
 protected:
  // A fatal assertion returns from this helper only, so the calling test goes on after a failed
  // seed. The same holds for the other void helpers.
  static void Seed(const char* name, const std::vector<Endpoint>& entries) {
    EndpointList list(name, ConfigKey::kCurrentUser);
    ASSERT_TRUE(list.IsValid()) << name;
    for (const Endpoint& entry : entries) ASSERT_NE(list.AddConnect(entry), 0) << name;
  }

  static std::vector<EndpointRecord> Records(const char* name) {
    std::vector<EndpointRecord> records;
    EndpointList list(name, ConfigKey::kCurrentUser);
    // Entries are numbered from 1. One that cannot be fetched or has no record is skipped, so the
    // result can be shorter than ConnectCount().
    for (int n = 1; n <= list.ConnectCount(); ++n) {
      std::unique_ptr<Endpoint> entry = list.GetConnect(n);
      // The record is copied because the endpoint that owns it is destroyed at the end of this
      // pass.
      if (entry && entry->record()) records.push_back(*entry->record());
    }
    return records;
  }

  // "host:port" per entry, the shape most checks care about.
  static std::vector<std::string> Routes(const char* name) {
    std::vector<std::string> routes;
    for (const EndpointRecord& r : Records(name)) {
      routes.push_back(r.host + ":" + std::to_string(r.port));
    }
    return routes;
  }

  static void WriteNumber(const char* path, const char* name, int32_t value) {
    ConfigKey key(ConfigKey::kCurrentUser, path, false, true);
    ASSERT_TRUE(key.SetValue(&value, sizeof value, ConfigKey::kNumber, name)) << name;
  }

  static void WriteText(const char* path, const char* name, const std::string& text) {
    ConfigKey key(ConfigKey::kCurrentUser, path, false, true);
    // The size includes the closing NUL, so ACME is stored as five bytes. ReadText needs that NUL
    // to find the end of the text.
    ASSERT_TRUE(
        key.SetValue(text.c_str(), static_cast<int>(text.size() + 1), ConfigKey::kText, name))
        << name;
  }

  // -1 when missing.
  static int64_t ReadNumber(const char* path, const char* name) {
    const ConfigKey key(ConfigKey::kCurrentUser, path, true, false);
    int32_t value = 0;
    // A result of 0 or less counts as missing. A stored -1 reads the same as a missing value.
    if (key.GetValue(&value, sizeof value, ConfigKey::kNumber, name) <= 0) return -1;
    return value;
  }

  // "<missing>" when missing.
  static std::string ReadText(const char* path, const char* name) {
    const ConfigKey key(ConfigKey::kCurrentUser, path, true, false);
    std::vector<uint8_t> data;
    if (key.GetValueAlloc(&data, ConfigKey::kText, name) <= 0) return "<missing>";
    return std::string(reinterpret_cast<const char*>(data.data()));
  }

  // Whether `text` appears in the user's store file as the sqlite3 tool dumps it, plain or
  // as the hex of a blob.
  bool DumpHolds(const std::string& text) const {
    std::string dump = Sqlite3(".dump");
    // Lower case on both sides makes the plain search ignore case and lets the hex digits match
    // however the tool prints them.
    for (char& ch : dump) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    // Built from the text as given, so a match inside a blob depends on case: K is 4b but k is 6b.
    for (unsigned char ch : text) {
      hex += kDigits[ch >> 4];
      hex += kDigits[ch & 15];
    }
    std::string plain = text;
    for (char& ch : plain) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return dump.find(plain) != std::string::npos || dump.find(hex) != std::string::npos;
  }

  // Every later write of a value called `name` fails, as a full disk would.
  void FailValueWrites(const char* name) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(hkcu_path_.c_str(), &db), SQLITE_OK);
    // SQLite keeps a collation per connection, so this separate connection has to register its
    // own.
    ASSERT_TRUE(kx::RegisterRegCollation(db));
    // A value may be stored as a new row or over an old one, so both paths get a trigger. The
    // triggers are saved in the database file and thus outlast this connection and act on the
    // engine's writes. Their names are fixed, so call this once per store.
    for (const char* when : {"INSERT", "UPDATE"}) {
      const std::string sql = std::string("CREATE TRIGGER fail_") + when + " BEFORE " + when +
                              " ON val WHEN NEW.name = '" + name +
                              "' BEGIN SELECT RAISE(ABORT, 'injected'); END;";
      EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK)
          << sqlite3_errmsg(db);
    }
    sqlite3_close(db);
  }

  static void SetCurrentServer(const char* code) {
    WriteText(config::kKeyCurrentConfiguration, config::kServer, code);
    // Opens the code's own key as the writers do, so that the current code also has its place
    // under the servers key.
    ConfigKey key(ConfigKey::kCurrentUser, (std::string(config::kKeyServers) + "\\" + code).c_str(),
                  false, true);
    ASSERT_TRUE(key.IsOpen());
  }
};

}  // namespace morvelta::testing
