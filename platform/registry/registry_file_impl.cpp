/*
 * Runs the store's row operations through cached prepared statements and maps SQLite results to
 * RegStatus. Each operation wraps its statement in a StatementUse, binds the parameters, steps
 * once and lets the destructor reset it for the next caller. Begin and End keep a depth counter so
 * that transactions can nest. Walk and MergeInto are built from the single-row operations and open
 * no transaction themselves, so a caller that needs all-or-nothing behaviour must surround them
 * with Begin and End.
 */
#include "platform/registry/registry_file_impl.h"

#include <utility>

namespace kx {
namespace {

// Indexed by Sql. Names only ever arrive as bound parameters.
constexpr const char* kStatementText[] = {
    "SELECT 1 FROM key WHERE id=?1",
    "SELECT id FROM key WHERE parent=?1 AND name=?2",
    "INSERT INTO key(parent,name) VALUES(?1,?2)",
    "UPDATE key SET name=?2 WHERE id=?1",
    "UPDATE key SET parent=?2 WHERE id=?1",
    "DELETE FROM key WHERE id=?1",
    "SELECT name,id FROM key WHERE parent=?1 ORDER BY name COLLATE REGCASE LIMIT 1 OFFSET ?2",
    "SELECT name,type,data FROM val WHERE key=?1 AND name=?2",
    // Overwriting keeps the value's seq, hence its place in the creation order.
    "INSERT INTO val(key,seq,name,type,data)"
    " VALUES(?1,(SELECT IFNULL(MAX(seq),0)+1 FROM val WHERE key=?1),?2,?3,?4)"
    " ON CONFLICT(key,name) DO UPDATE SET type=excluded.type, data=excluded.data",
    "DELETE FROM val WHERE key=?1 AND name=?2",
    "SELECT name,type,data FROM val WHERE key=?1 ORDER BY seq LIMIT 1 OFFSET ?2",
};
// Catches a missing or extra entry but not a swapped pair: the texts must also stay in the order
// of the enum.
static_assert(std::size(kStatementText) == static_cast<size_t>(Sql::kCount));

}  // namespace

bool StatementUse::BindInt(int index, int64_t value) {
  return sqlite3_bind_int64(stmt_, index, value) == SQLITE_OK;
}

bool StatementUse::BindText(int index, std::string_view text) {
  // SQLITE_STATIC: the text outlives the statement use, which ends in this scope.
  return sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_STATIC, SQLITE_UTF8) ==
         SQLITE_OK;
}

// The data column is NOT NULL, so an empty value has to be bound as a zero-length blob to be
// stored at all.
bool StatementUse::BindBlob(int index, std::span<const uint8_t> data) {
  // An empty span may carry a null pointer, which SQLite would store as NULL.
  static const uint8_t kEmpty = 0;
  const void* bytes = data.empty() ? &kEmpty : data.data();
  return sqlite3_bind_blob64(stmt_, index, bytes, data.size(), SQLITE_STATIC) == SQLITE_OK;
}

std::string StatementUse::ColumnText(int column) const {
  // The text is fetched before its size because sqlite3_column_text may convert the value, and
  // sqlite3_column_bytes then reports the converted length.
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
  const int size = sqlite3_column_bytes(stmt_, column);
  // Building from the byte count keeps embedded NULs. The copy is needed because the column
  // pointer dies when the statement is reset.
  return text == nullptr ? std::string() : std::string(text, static_cast<size_t>(size));
}

std::vector<uint8_t> StatementUse::ColumnBlob(int column) const {
  const auto* data = static_cast<const uint8_t*>(sqlite3_column_blob(stmt_, column));
  const int size = sqlite3_column_bytes(stmt_, column);
  // SQLite returns a null pointer for a zero-length blob as well as for NULL; both become an empty
  // vector.
  return data == nullptr ? std::vector<uint8_t>() : std::vector<uint8_t>(data, data + size);
}

// There is one statement per Sql value, so two overlapping uses of the same value would share
// bindings and position. Let one StatementUse end before starting another for the same query.
sqlite3_stmt* RegistryFile::Impl::Statement(Sql which) {
  auto& slot = statements[static_cast<size_t>(which)];
  if (!slot) {
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v3(db.get(), kStatementText[static_cast<size_t>(which)], -1,
                           SQLITE_PREPARE_PERSISTENT, &raw, nullptr) != SQLITE_OK) {
      // The slot stays empty after a failed prepare, so the next call tries again.
      return nullptr;
    }
    slot.reset(raw);
  }
  return slot.get();
}

RegStatus RegistryFile::Impl::Exec(const char* sql) {
  return sqlite3_exec(db.get(), sql, nullptr, nullptr, nullptr) == SQLITE_OK ? RegStatus::kOk
                                                                             : RegStatus::kIoError;
}

// The outermost call opens a real transaction and inner calls open savepoints. They can all share
// one name, because SQLite resolves a savepoint name to the most recent match.
RegStatus RegistryFile::Impl::Begin() {
  const char* sql = "SAVEPOINT kx_nested";
  // IMMEDIATE takes the write lock at the start, so contention shows up here, under the busy
  // timeout, and not at a later write.
  if (transaction_depth == 0) sql = writable ? "BEGIN IMMEDIATE" : "BEGIN";
  const RegStatus status = Exec(sql);
  // A failed Begin leaves the depth alone and must not be followed by End.
  if (status == RegStatus::kOk) ++transaction_depth;
  return status;
}

RegStatus RegistryFile::Impl::End(bool commit) {
  if (transaction_depth <= 0) return RegStatus::kIoError;
  // Lowered before anything can fail, so the counter stays balanced even when the commit does not
  // succeed. After two Begins, the first End sees depth 1 and handles the savepoint; the second
  // sees 0 and handles the transaction.
  --transaction_depth;
  // Autocommit mode is on only when no transaction is open.
  if (sqlite3_get_autocommit(db.get()) != 0) {
    // SQLite already rolled the whole transaction back after a hard error.
    return RegStatus::kIoError;
  }
  if (transaction_depth > 0) {
    if (commit) return Exec("RELEASE kx_nested");
    Exec("ROLLBACK TO kx_nested");
    // ROLLBACK TO undoes the changes but leaves the savepoint on the stack; RELEASE removes it, so
    // the next End matches its own savepoint.
    Exec("RELEASE kx_nested");
    return RegStatus::kOk;
  }
  // A COMMIT that fails, for instance because the database is busy, can leave the transaction
  // open, so control falls through to ROLLBACK.
  if (commit && Exec("COMMIT") == RegStatus::kOk) return RegStatus::kOk;
  Exec("ROLLBACK");
  return commit ? RegStatus::kIoError : RegStatus::kOk;
}

// Lets a caller tell a deleted key from an empty one, since the lookups by parent id give
// kNotFound in both cases.
RegStatus RegistryFile::Impl::KeyExists(int64_t id) {
  StatementUse use(Statement(Sql::kKeyExists));
  if (!use || !use.BindInt(1, id)) return RegStatus::kIoError;
  switch (use.Step()) {
    case SQLITE_ROW:
      return RegStatus::kOk;
    case SQLITE_DONE:
      return RegStatus::kKeyDeleted;
    default:
      return RegStatus::kIoError;
  }
}

// The name column's REGCASE collation decides whether names match. *id is written only when a row
// is found.
RegStatus RegistryFile::Impl::FindChild(int64_t parent, std::string_view name, int64_t* id) {
  StatementUse use(Statement(Sql::kFindChild));
  if (!use || !use.BindInt(1, parent) || !use.BindText(2, name)) return RegStatus::kIoError;
  switch (use.Step()) {
    case SQLITE_ROW:
      *id = sqlite3_column_int64(use.get(), 0);
      return RegStatus::kOk;
    case SQLITE_DONE:
      return RegStatus::kNotFound;
    default:
      return RegStatus::kIoError;
  }
}

RegStatus RegistryFile::Impl::InsertChild(int64_t parent, std::string_view name, int64_t* id) {
  StatementUse use(Statement(Sql::kInsertChild));
  if (!use || !use.BindInt(1, parent) || !use.BindText(2, name)) return RegStatus::kIoError;
  const int rc = use.Step();
  // The parent id no longer exists. Other failures, including a name already taken under this
  // parent, become kIoError.
  if (rc == SQLITE_CONSTRAINT_FOREIGNKEY) return RegStatus::kKeyDeleted;
  if (rc != SQLITE_DONE) return RegStatus::kIoError;
  *id = sqlite3_last_insert_rowid(db.get());
  return RegStatus::kOk;
}

// Follows the components one level at a time, starting at `from`. An empty list yields `from`
// itself without checking that it exists. With `create`, keys made before a later failure stay in
// place unless the caller rolls back; *id is set only when the whole path was resolved.
RegStatus RegistryFile::Impl::Walk(int64_t from, const std::vector<std::string_view>& components,
                                   bool create, int64_t* id) {
  int64_t current = from;
  for (std::string_view part : components) {
    int64_t next = 0;
    RegStatus status = FindChild(current, part, &next);
    if (status == RegStatus::kNotFound && create) status = InsertChild(current, part, &next);
    if (status != RegStatus::kOk) return status;
    current = next;
  }
  *id = current;
  return RegStatus::kOk;
}

RegStatus RegistryFile::Impl::RenameKey(int64_t id, std::string_view name) {
  StatementUse use(Statement(Sql::kRenameKey));
  if (!use || !use.BindInt(1, id) || !use.BindText(2, name)) return RegStatus::kIoError;
  // An UPDATE that matches no row also ends in SQLITE_DONE, so kOk does not prove that the key
  // existed.
  return use.Step() == SQLITE_DONE ? RegStatus::kOk : RegStatus::kIoError;
}

RegStatus RegistryFile::Impl::MoveKey(int64_t id, int64_t new_parent) {
  StatementUse use(Statement(Sql::kMoveKey));
  if (!use || !use.BindInt(1, id) || !use.BindInt(2, new_parent)) return RegStatus::kIoError;
  return use.Step() == SQLITE_DONE ? RegStatus::kOk : RegStatus::kIoError;
}

// Deleting the row takes its whole subtree and all their values with it, through the schema's ON
// DELETE CASCADE.
RegStatus RegistryFile::Impl::DeleteKey(int64_t id) {
  StatementUse use(Statement(Sql::kDeleteKey));
  if (!use || !use.BindInt(1, id)) return RegStatus::kIoError;
  if (use.Step() != SQLITE_DONE) return RegStatus::kIoError;
  // sqlite3_changes counts the directly deleted row and not the cascaded ones, so 0 means that no
  // key had this id.
  return sqlite3_changes(db.get()) > 0 ? RegStatus::kOk : RegStatus::kNotFound;
}

// The index is a position in name order, not a stable handle: adding, moving or deleting a sibling
// can shift it. An index past the end gives kNotFound, which is how callers detect the last child.
RegStatus RegistryFile::Impl::EnumChild(int64_t parent, uint32_t index, std::string* name,
                                        int64_t* id) {
  StatementUse use(Statement(Sql::kEnumChild));
  if (!use || !use.BindInt(1, parent) || !use.BindInt(2, index)) return RegStatus::kIoError;
  switch (use.Step()) {
    case SQLITE_ROW:
      if (name != nullptr) *name = use.ColumnText(0);
      if (id != nullptr) *id = sqlite3_column_int64(use.get(), 1);
      return RegStatus::kOk;
    case SQLITE_DONE:
      return RegStatus::kNotFound;
    default:
      return RegStatus::kIoError;
  }
}

namespace {

// Expects a statement that is bound but not yet stepped and whose columns are name, type and data,
// in that order. A null `out` turns the call into a mere existence test.
RegStatus ReadValueRow(StatementUse& use, RegValue* out) {
  switch (use.Step()) {
    case SQLITE_ROW:
      if (out != nullptr) {
        // This is the stored spelling, which may differ from the one asked for.
        out->name = use.ColumnText(0);
        out->type = static_cast<uint32_t>(sqlite3_column_int64(use.get(), 1));
        out->data = use.ColumnBlob(2);
      }
      return RegStatus::kOk;
    case SQLITE_DONE:
      return RegStatus::kNotFound;
    default:
      return RegStatus::kIoError;
  }
}

}  // namespace

RegStatus RegistryFile::Impl::QueryValue(int64_t key, std::string_view name, RegValue* out) {
  StatementUse use(Statement(Sql::kQueryValue));
  if (!use || !use.BindInt(1, key) || !use.BindText(2, name)) return RegStatus::kIoError;
  return ReadValueRow(use, out);
}

RegStatus RegistryFile::Impl::UpsertValue(int64_t key, std::string_view name, uint32_t type,
                                          std::span<const uint8_t> data) {
  StatementUse use(Statement(Sql::kUpsertValue));
  if (!use || !use.BindInt(1, key) || !use.BindText(2, name) || !use.BindInt(3, type) ||
      !use.BindBlob(4, data)) {
    return RegStatus::kIoError;
  }
  const int rc = use.Step();
  // The key was deleted, so the new row's reference to it cannot be satisfied.
  if (rc == SQLITE_CONSTRAINT_FOREIGNKEY) return RegStatus::kKeyDeleted;
  return rc == SQLITE_DONE ? RegStatus::kOk : RegStatus::kIoError;
}

RegStatus RegistryFile::Impl::DeleteValue(int64_t key, std::string_view name) {
  StatementUse use(Statement(Sql::kDeleteValue));
  if (!use || !use.BindInt(1, key) || !use.BindText(2, name)) return RegStatus::kIoError;
  if (use.Step() != SQLITE_DONE) return RegStatus::kIoError;
  return sqlite3_changes(db.get()) > 0 ? RegStatus::kOk : RegStatus::kNotFound;
}

// Positions follow seq, the creation order, so overwriting a value does not move it.
RegStatus RegistryFile::Impl::EnumValue(int64_t key, uint32_t index, RegValue* out) {
  StatementUse use(Statement(Sql::kEnumValue));
  if (!use || !use.BindInt(1, key) || !use.BindInt(2, index)) return RegStatus::kIoError;
  return ReadValueRow(use, out);
}

// Values are copied and remain in the source, while child keys are moved. An error returns at once
// and leaves the work done so far in place.
RegStatus RegistryFile::Impl::MergeInto(int64_t from, int64_t to) {
  // A work list instead of recursion: trees come from files anyone may have written.
  std::vector<std::pair<int64_t, int64_t>> work{{from, to}};
  while (!work.empty()) {
    // This is a copy, not a reference, because pop_back destroys the element it came from.
    const auto [source, target] = work.back();
    work.pop_back();
    RegValue value;
    // Only the target is written here, so the source's positions hold still and the index can
    // simply advance until kNotFound.
    for (uint32_t index = 0;; ++index) {
      RegStatus status = EnumValue(source, index, &value);
      if (status == RegStatus::kNotFound) break;
      if (status == RegStatus::kOk)
        status = UpsertValue(target, value.name, value.type, value.data);
      if (status != RegStatus::kOk) return status;
    }
    // Children absent from the target move over whole; same-named ones merge. Moving
    // shifts the source's enumeration, so always look at what is left from index 0.
    uint32_t index = 0;
    // `index` counts the children left in place because the target has the same name. With A, B
    // and C in the source and B in the target, A moves at 0, B is then at 0 and is skipped, C
    // moves at 1, and position 1 is then empty, which ends the loop.
    while (true) {
      std::string name;
      int64_t child = 0;
      RegStatus status = EnumChild(source, index, &name, &child);
      if (status == RegStatus::kNotFound) break;
      if (status != RegStatus::kOk) return status;
      int64_t existing = 0;
      status = FindChild(target, name, &existing);
      if (status == RegStatus::kNotFound) {
        status = MoveKey(child, target);
      } else if (status == RegStatus::kOk) {
        // Only queued here; the pair's own values and children are handled when it is popped.
        work.emplace_back(child, existing);
        ++index;
      }
      if (status != RegStatus::kOk) return status;
    }
  }
  return RegStatus::kOk;
}

}  // namespace kx
