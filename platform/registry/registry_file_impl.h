#pragma once

// The inside of a RegistryFile: one SQLite connection, its cached statements and the
// transaction nesting. Every member is used with `mutex` held.

#include <sqlite3.h>

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry/reg_key.h"

namespace kx {

enum class Sql {
  kKeyExists,
  kFindChild,
  kInsertChild,
  kRenameKey,
  kMoveKey,
  kDeleteKey,
  kEnumChild,
  kQueryValue,
  kUpsertValue,
  kDeleteValue,
  kEnumValue,
  kCount,
};

struct SqliteCloser {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
struct StatementFinalizer {
  void operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }
};

// Resets a cached statement and clears its bindings when a use of it ends.
class StatementUse {
 public:
  explicit StatementUse(sqlite3_stmt* stmt) : stmt_(stmt) {}
  ~StatementUse() {
    if (stmt_ != nullptr) {
      sqlite3_reset(stmt_);
      sqlite3_clear_bindings(stmt_);
    }
  }
  StatementUse(const StatementUse&) = delete;
  StatementUse& operator=(const StatementUse&) = delete;

  explicit operator bool() const { return stmt_ != nullptr; }
  sqlite3_stmt* get() const { return stmt_; }
  bool BindInt(int index, int64_t value);
  bool BindText(int index, std::string_view text);
  bool BindBlob(int index, std::span<const uint8_t> data);
  int Step() { return sqlite3_step(stmt_); }
  std::string ColumnText(int column) const;
  std::vector<uint8_t> ColumnBlob(int column) const;

 private:
  sqlite3_stmt* stmt_;
};

struct RegistryFile::Impl {
  std::string path;
  bool writable = false;
  std::recursive_mutex mutex;
  std::unique_ptr<sqlite3, SqliteCloser> db;
  std::array<std::unique_ptr<sqlite3_stmt, StatementFinalizer>, static_cast<size_t>(Sql::kCount)>
      statements;
  int transaction_depth = 0;
  int64_t root_id = 0;

  // Opens the connection and checks or creates the schema.
  bool Connect(std::string* error);
  // Checks the two tables and finds the root key.
  bool HasStoreTables(std::string* error);

  // The cached statement, prepared on first use; null on failure.
  sqlite3_stmt* Statement(Sql which);
  RegStatus Exec(const char* sql);

  // A transaction, or a savepoint inside one. Every Begin is paired with one End.
  RegStatus Begin();
  RegStatus End(bool commit);

  // Row operations. They map SQLite failures to kIoError.
  RegStatus KeyExists(int64_t id);  // kOk, kKeyDeleted or kIoError
  RegStatus FindChild(int64_t parent, std::string_view name, int64_t* id);
  RegStatus InsertChild(int64_t parent, std::string_view name, int64_t* id);
  RegStatus Walk(int64_t from, const std::vector<std::string_view>& components, bool create,
                 int64_t* id);
  RegStatus RenameKey(int64_t id, std::string_view name);
  RegStatus MoveKey(int64_t id, int64_t new_parent);
  RegStatus DeleteKey(int64_t id);
  RegStatus EnumChild(int64_t parent, uint32_t index, std::string* name, int64_t* id);
  RegStatus QueryValue(int64_t key, std::string_view name, RegValue* out);
  RegStatus UpsertValue(int64_t key, std::string_view name, uint32_t type,
                        std::span<const uint8_t> data);
  RegStatus DeleteValue(int64_t key, std::string_view name);
  RegStatus EnumValue(int64_t key, uint32_t index, RegValue* out);
  // Copies the tree of `from` into `to` (values of `from` win), leaving `from` empty of
  // sub keys.
  RegStatus MergeInto(int64_t from, int64_t to);
};

}  // namespace kx
