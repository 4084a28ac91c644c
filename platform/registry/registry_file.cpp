/*
 * Opens a SQLite file as a registry store and refuses files that are not one. Connect does the
 * work in a fixed order: open, register the name collation, read the schema version, check the
 * tables, then switch the journal mode and create the schema if the file is new. HasStoreTables
 * confirms the layout and also records the root key's id. Open wraps a connected Impl in a
 * RegistryFile and returns null when any step fails, with the reason in the optional error string.
 */
#include <sqlite3.h>

#include "platform/registry/reg_collation.h"
#include "platform/registry/reg_key.h"
#include "platform/registry/registry_file_impl.h"

namespace kx {
namespace {

constexpr int kBusyTimeoutMs = 2000;
constexpr int kSchemaVersion = 1;

// AUTOINCREMENT keeps the id of a deleted key from being handed to a new one, so that a
// handle on the deleted key can never reach a stranger's values.
constexpr const char kCreateSchema[] =
    "CREATE TABLE key(id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " parent INTEGER REFERENCES key(id) ON DELETE CASCADE,"
    " name TEXT NOT NULL COLLATE REGCASE,"
    " UNIQUE(parent,name));"
    "CREATE TABLE val(key INTEGER NOT NULL REFERENCES key(id) ON DELETE CASCADE,"
    " seq INTEGER NOT NULL,"
    " name TEXT NOT NULL COLLATE REGCASE,"
    " type INTEGER NOT NULL,"
    " data BLOB NOT NULL,"
    " PRIMARY KEY(key,name));"
    "INSERT INTO key(parent,name) VALUES(NULL,'');"
    "PRAGMA user_version=1;";

// "file:" URI with every byte outside the unreserved set percent-encoded.
std::string ReadOnlyUri(const std::string& path, bool immutable) {
  // Encoding keeps a '?', '#' or '%' in the path from being read as URI syntax. The path "/a b"
  // becomes "file:/a%20b?mode=ro".
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string uri = "file:";
  for (unsigned char c : path) {
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '.' || c == '_' || c == '~' || c == '/';
    if (plain) {
      uri += static_cast<char>(c);
    } else {
      uri += '%';
      uri += kHex[c >> 4];
      uri += kHex[c & 15];
    }
  }
  uri += "?mode=ro";
  // With immutable set, SQLite skips locking and change detection and does not look at a WAL file.
  if (immutable) uri += "&immutable=1";
  return uri;
}

// One integer from a single-row query; false on any failure.
bool QueryInt(sqlite3* db, const char* sql, int64_t* value, int* rc_out) {
  sqlite3_stmt* raw = nullptr;
  int rc = sqlite3_prepare_v2(db, sql, -1, &raw, nullptr);
  // Takes ownership before the result is checked, so the statement is finalized on each return
  // path; a failed prepare leaves a null pointer, which unique_ptr ignores.
  std::unique_ptr<sqlite3_stmt, StatementFinalizer> stmt(raw);
  if (rc == SQLITE_OK) rc = sqlite3_step(raw);
  // On success this is SQLITE_ROW, not SQLITE_OK. A query that yields no row reports SQLITE_DONE
  // and counts as a failure.
  if (rc_out != nullptr) *rc_out = rc;
  if (rc != SQLITE_ROW) return false;
  *value = sqlite3_column_int64(raw, 0);
  return true;
}

void SetError(std::string* error, const std::string& text) {
  if (error != nullptr) *error = text;
}

}  // namespace

bool RegistryFile::Impl::Connect(std::string* error) {
  int64_t version = 0;
  int rc = SQLITE_OK;
  // The second round exists for read-only stores alone: it reopens the file as immutable after the
  // plain read-only attempt could not read it.
  for (int attempt = 0; attempt < 2; ++attempt) {
    sqlite3* raw = nullptr;
    if (writable) {
      rc = sqlite3_open_v2(path.c_str(), &raw,
                           SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                           nullptr);
    } else {
      // A WAL file in a folder we may not write (/etc) cannot get its -shm; reading it
      // as immutable is the way in, and nobody writes HKLM in normal use.
      rc = sqlite3_open_v2(ReadOnlyUri(path, attempt == 1).c_str(), &raw,
                           SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, nullptr);
    }
    // Also closes the connection of the previous round. SQLite usually returns a handle even when
    // opening fails, so ownership is taken before rc is examined.
    db.reset(raw);
    if (rc != SQLITE_OK) {
      SetError(error, path + ": cannot open: " + sqlite3_errstr(rc));
      return false;
    }
    // InsertChild and UpsertValue compare against SQLITE_CONSTRAINT_FOREIGNKEY, which SQLite
    // reports only with extended codes enabled.
    sqlite3_extended_result_codes(raw, 1);
    // The schema's name columns use REGCASE, so the collation must exist on this connection before
    // those tables are created or searched.
    if (!RegisterRegCollation(raw)) {
      SetError(error, path + ": cannot register the name collation");
      return false;
    }
    sqlite3_busy_timeout(raw, kBusyTimeoutMs);
    // SQLite opens files lazily, so this is the first real read and the point where a file that is
    // not a database is noticed.
    if (QueryInt(raw, "PRAGMA user_version", &version, &rc)) break;
    // The low byte holds the primary code. SQLITE_READONLY_CANTINIT, for example, is 1288, and
    // 1288 & 0xFF is 8, SQLITE_READONLY.
    const int primary = rc & 0xFF;
    if (writable || (primary != SQLITE_CANTOPEN && primary != SQLITE_READONLY) || attempt == 1) {
      SetError(error, path + ": not a store (" + sqlite3_errstr(rc) + ")");
      return false;
    }
  }
  sqlite3* raw = db.get();
  if (version < 0) {
    SetError(error, path + ": not a store (schema " + std::to_string(version) + ")");
    return false;
  }
  if (version > kSchemaVersion) {
    SetError(error, path + ": written by a newer version (schema " + std::to_string(version) + ")");
    return false;
  }
  if (Exec("PRAGMA foreign_keys=ON") != RegStatus::kOk) {
    SetError(error, path + ": cannot enable foreign keys");
    return false;
  }
  int64_t objects = 0;
  if (!QueryInt(raw, "SELECT count(*) FROM sqlite_schema", &objects, &rc)) {
    SetError(error, path + ": not a store (" + sqlite3_errstr(rc) + ")");
    return false;
  }
  if (version == 0) {
    // Version 0 is also what any unrelated SQLite database reports by default, so only a file with
    // no schema objects is accepted as new.
    if (objects != 0) {
      SetError(error, path + ": not a store (foreign tables)");
      return false;
    }
    if (!writable) {
      SetError(error, path + ": empty store file");
      return false;
    }
  }
  // Checked before the journal switch below, so a file with the right version but the wrong tables
  // is rejected without being changed.
  if (version == kSchemaVersion && !HasStoreTables(error)) return false;
  if (writable) {
    int64_t ignored = 0;
    // Answers with a row ("wal", or "memory" for an in-memory database).
    if (!QueryInt(raw, "PRAGMA journal_mode=WAL", &ignored, &rc)) {
      SetError(error, path + ": cannot switch to WAL (" + sqlite3_errstr(rc) + ")");
      return false;
    }
    if (Exec("PRAGMA synchronous=NORMAL") != RegStatus::kOk) {
      SetError(error, path + ": cannot set synchronous");
      return false;
    }
  }
  if (version == 0) {
    // Another process may be creating the same file; decide inside the write lock.
    if (Exec("BEGIN IMMEDIATE") != RegStatus::kOk) {
      SetError(error, path + ": cannot lock for creation");
      return false;
    }
    // The version is read again under the lock. If another process created the schema in the
    // meantime it is no longer 0, the creation script is skipped and an empty transaction is
    // committed.
    int64_t now_version = 0;
    bool ok = QueryInt(raw, "PRAGMA user_version", &now_version, nullptr);
    if (ok && now_version == 0) {
      ok = sqlite3_exec(raw, kCreateSchema, nullptr, nullptr, nullptr) == SQLITE_OK;
    }
    ok = ok && Exec("COMMIT") == RegStatus::kOk;
    if (!ok) {
      Exec("ROLLBACK");
      SetError(error, path + ": cannot create the schema: " + sqlite3_errmsg(raw));
      return false;
    }
  }
  // `version` still holds the value from the first read. Version 1 was verified above; a store
  // that was 0 then is verified here, whoever created it, and this call is what sets its root_id.
  return version == kSchemaVersion || HasStoreTables(error);
}

// Besides checking, this fills root_id, so a connection must not be used for key lookups until it
// has succeeded. The root is the row whose parent is NULL.
bool RegistryFile::Impl::HasStoreTables(std::string* error) {
  int64_t tables = 0;
  if (!QueryInt(db.get(),
                "SELECT count(*) FROM sqlite_schema WHERE type='table' AND name IN ('key','val')",
                &tables, nullptr) ||
      tables != 2 ||
      !QueryInt(db.get(), "SELECT id FROM key WHERE parent IS NULL", &root_id, nullptr)) {
    SetError(error, path + ": not a store (no key tables or root)");
    return false;
  }
  return true;
}

std::shared_ptr<RegistryFile> RegistryFile::Open(const std::string& path, bool writable,
                                                 std::string* error) {
  auto impl = std::make_unique<Impl>();
  impl->path = path;
  impl->writable = writable;
  if (!impl->Connect(error)) return nullptr;
  // The constructor is private, so make_shared cannot reach it.
  return std::shared_ptr<RegistryFile>(new RegistryFile(std::move(impl)));
}

RegistryFile::RegistryFile(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

RegistryFile::~RegistryFile() {
  // Statements before the connection.
  for (auto& stmt : impl_->statements) stmt.reset();
  impl_->db.reset();
}

const std::string& RegistryFile::path() const { return impl_->path; }
bool RegistryFile::writable() const { return impl_->writable; }

}  // namespace kx
