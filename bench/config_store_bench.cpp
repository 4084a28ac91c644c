// ConfigKey set + get against the same work done with bare SQLite prepared statements on a
// table of the same shape (WAL, synchronous=NORMAL): the ratio is the store's overhead.

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "engine/core/config/config_key.h"
#include "platform/registry/reg_key.h"

namespace {

// Passed to Iterations() for all four benchmarks, so both sides do the same amount of work: on a
// new raw file the first 16 passes insert a row and the other 9984 update one.
constexpr int kOperations = 10000;
constexpr int kNames = 16;

std::string g_dir;

std::string ValueName(int i) { return "Value" + std::to_string(i % kNames); }

// The key is opened outside the timed loop. A pass writes i and reads the same name back, so the
// reported time is for the pair of calls.
void BM_ConfigKeyNumber(benchmark::State& state) {
  morvelta::ConfigKey key(morvelta::ConfigKey::kCurrentUser, "Bench", false, true);
  int i = 0;
  for (auto _ : state) {
    const std::string name = ValueName(i);
    int read = 0;
    key.SetValue(&i, 4, morvelta::ConfigKey::kNumber, name.c_str());
    benchmark::DoNotOptimize(key.GetValue(&read, 4, morvelta::ConfigKey::kNumber, name.c_str()));
    ++i;
  }
}

void BM_ConfigKeyText(benchmark::State& state) {
  morvelta::ConfigKey key(morvelta::ConfigKey::kCurrentUser, "Bench", false, true);
  int i = 0;
  for (auto _ : state) {
    const std::string name = ValueName(i);
    const std::string text = "text " + std::to_string(i);
    // The longest text is "text 9999", 9 characters, which fits with room to spare.
    char read[32];
    key.SetValue(text.c_str(), 1, morvelta::ConfigKey::kText, name.c_str());
    benchmark::DoNotOptimize(
        key.GetValue(read, sizeof read, morvelta::ConfigKey::kText, name.c_str()));
    ++i;
  }
}

// The same table shape as the store, without its key tree, collation or conversions.
class RawStore {
 public:
  explicit RawStore(const std::string& path) {
    sqlite3_open(path.c_str(), &db_);
    // The table has to exist before the statements below are prepared, because SQLite compiles
    // them against the schema. In WAL mode with synchronous=NORMAL a commit does not wait for a
    // disk sync, so the timing is not dominated by one.
    sqlite3_exec(db_,
                 "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;"
                 "CREATE TABLE IF NOT EXISTS val(key INTEGER NOT NULL, seq INTEGER NOT NULL,"
                 " name TEXT NOT NULL COLLATE NOCASE, type INTEGER NOT NULL, data BLOB NOT NULL,"
                 " PRIMARY KEY(key, name));",
                 nullptr, nullptr, nullptr);
    // On a conflict seq keeps its first value: "Value3" is inserted at i = 3 with seq 3, and at i
    // = 19 its data becomes 19 while seq stays 3.
    sqlite3_prepare_v2(db_,
                       "INSERT INTO val(key, seq, name, type, data) VALUES(1, ?1, ?2, ?3, ?4)"
                       " ON CONFLICT(key, name) DO UPDATE SET type=excluded.type,"
                       " data=excluded.data",
                       -1, &upsert_, nullptr);
    sqlite3_prepare_v2(db_, "SELECT type, data FROM val WHERE key=1 AND name=?1", -1, &select_,
                       nullptr);
  }
  // Statements go before the connection, since sqlite3_close refuses to close one that still has
  // unfinalized statements.
  ~RawStore() {
    sqlite3_finalize(upsert_);
    sqlite3_finalize(select_);
    sqlite3_close(db_);
  }

  // SQLITE_STATIC makes SQLite keep the caller's pointers instead of copying, so name and data
  // must stay valid until the step is done. The reset allows the next call to bind again. With no
  // explicit transaction, each call commits on its own.
  void Set(int seq, const std::string& name, int type, const void* data, int size) {
    sqlite3_bind_int(upsert_, 1, seq);
    sqlite3_bind_text(upsert_, 2, name.data(), static_cast<int>(name.size()), SQLITE_STATIC);
    sqlite3_bind_int(upsert_, 3, type);
    sqlite3_bind_blob(upsert_, 4, data, size, SQLITE_STATIC);
    sqlite3_step(upsert_);
    sqlite3_reset(upsert_);
  }

  // Returns the stored size, or 0 if there is no such row. A value larger than the buffer is not
  // copied, but its full size is still returned, so the caller must compare the result with size.
  int Get(const std::string& name, void* buffer, int size) {
    sqlite3_bind_text(select_, 1, name.data(), static_cast<int>(name.size()), SQLITE_STATIC);
    int got = 0;
    if (sqlite3_step(select_) == SQLITE_ROW) {
      got = sqlite3_column_bytes(select_, 1);
      // The blob pointer is only valid until the statement is stepped or reset, so the copy comes
      // first.
      if (got <= size) std::memcpy(buffer, sqlite3_column_blob(select_, 1), got);
    }
    sqlite3_reset(select_);
    return got;
  }

 private:
  sqlite3* db_ = nullptr;
  sqlite3_stmt* upsert_ = nullptr;
  sqlite3_stmt* select_ = nullptr;
};

void BM_SqliteNumber(benchmark::State& state) {
  // Number and text runs use separate files, so neither finds the other's rows. The store closes
  // when the function returns, before main removes the directory.
  RawStore store(g_dir + "/raw-number.sqlite");
  int i = 0;
  for (auto _ : state) {
    const std::string name = ValueName(i);
    int read = 0;
    store.Set(i, name, 4, &i, 4);
    benchmark::DoNotOptimize(store.Get(name, &read, 4));
    ++i;
  }
}

void BM_SqliteText(benchmark::State& state) {
  RawStore store(g_dir + "/raw-text.sqlite");
  int i = 0;
  for (auto _ : state) {
    const std::string name = ValueName(i);
    const std::string text = "text " + std::to_string(i);
    char read[32];
    store.Set(i, name, 1, text.data(), static_cast<int>(text.size()));
    benchmark::DoNotOptimize(store.Get(name, read, sizeof read));
    ++i;
  }
}

BENCHMARK(BM_ConfigKeyNumber)->Iterations(kOperations)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SqliteNumber)->Iterations(kOperations)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ConfigKeyText)->Iterations(kOperations)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SqliteText)->Iterations(kOperations)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  // mkdtemp writes the chosen name over the X characters in place, hence the mutable string.
  std::string pattern = (std::filesystem::temp_directory_path() / "configbench-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) return 1;
  g_dir = pattern;
  // Set before any ConfigKey is built, so that the scratch paths are already in the environment
  // when the benchmarks run.
  setenv("MORVELTA_HKCU_DB", (g_dir + "/hkcu.sqlite").c_str(), 1);
  setenv("MORVELTA_HKLM_DB", (g_dir + "/hklm.sqlite").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (g_dir + "/config").c_str(), 1);
  kx::Registry::Reset();

  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  kx::Registry::Reset();
  std::filesystem::remove_all(g_dir);
  return 0;
}
