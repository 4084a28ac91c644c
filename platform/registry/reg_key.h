#pragma once

// The configuration store: a registry of keys and typed values kept in one SQLite
// file per hive. Key and value names are case-insensitive (the stored case is kept);
// sub keys enumerate in the registry's order (names compared after ASCII upper-casing,
// so "A" < "_"), values in the order they were created. Every name that reaches SQL is
// a bound parameter.
//
// Thread safety: a RegistryFile holds one connection behind a recursive mutex; every
// call below may come from any thread. A RegTransaction holds that mutex for its life.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kx {

// Stored value types, with the registry's numbers.
enum RegType : uint32_t {
  kRegNone = 0,
  kRegSz = 1,
  kRegExpandSz = 2,
  kRegBinary = 3,
  kRegDword = 4,
  kRegMultiSz = 7,
};

enum class RegStatus {
  kOk,
  kNotFound,      // key, sub key or value absent; also the end of an enumeration
  kAccessDenied,  // a change through a read-only key or file
  kInvalidName,   // empty component, over 255 characters, '\' or a control character
  kKeyDeleted,    // the key this handle names was deleted
  kIoError,       // SQLite failed (busy past the time-out, disk full, corrupt file)
};

enum class Hive { kLocalMachine = 0, kCurrentUser = 1 };

constexpr size_t kMaxKeyComponentChars = 255;
constexpr size_t kMaxValueNameChars = 16383;

class RegistryFile;

// One store file. Open() creates the file and its schema when it is writable and missing.
class RegistryFile {
 public:
  static std::shared_ptr<RegistryFile> Open(const std::string& path, bool writable,
                                            std::string* error = nullptr);
  ~RegistryFile();
  RegistryFile(const RegistryFile&) = delete;
  RegistryFile& operator=(const RegistryFile&) = delete;

  const std::string& path() const;
  bool writable() const;

  struct Impl;
  Impl& impl() { return *impl_; }

 private:
  explicit RegistryFile(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The process-wide hives. HKCU: $MORVELTA_HKCU_DB, else
// $XDG_CONFIG_HOME/morvelta/registry.sqlite (~/.config when XDG_CONFIG_HOME is unset),
// opened read/write and created on first use. HKLM: $MORVELTA_HKLM_DB, else
// /etc/morvelta/registry.sqlite, opened read-only; a missing file gives nullptr.
class Registry {
 public:
  static std::shared_ptr<RegistryFile> Get(Hive hive);
  // Drops the cached files, so the next Get() reads the environment again. Keys
  // already open keep their file alive.
  static void Reset();
};

struct RegValue {
  std::string name;
  uint32_t type = kRegNone;
  std::vector<uint8_t> data;  // SZ: UTF-8 without NUL; DWORD: 4 bytes little-endian
};

// An open key: (file, key id, read-only flag, full path). Move-only.
class RegKey {
 public:
  RegKey() = default;
  RegKey(RegKey&&) noexcept;
  RegKey& operator=(RegKey&&) noexcept;
  ~RegKey();

  // Opens the key at `path` (components separated by '\', no leading or trailing '\';
  // "" is the hive's root). With create, missing components are created in one
  // transaction (refused on a read-only key request or file). A writable handle on a
  // read-only file is refused as well (kAccessDenied). path() is `path` as given.
  static RegStatus Open(std::shared_ptr<RegistryFile> file, std::string_view path,
                        bool read_only, bool create, RegKey* out);
  static RegStatus Open(Hive hive, std::string_view path, bool read_only, bool create,
                        RegKey* out);

  // Operations on a closed handle answer kNotFound; on a handle whose key was deleted
  // (here or by another process), kKeyDeleted. Key ids are never reused.
  bool IsOpen() const { return file_ != nullptr; }
  bool read_only() const { return read_only_; }
  const std::string& path() const { return path_; }
  RegistryFile* file() const { return file_.get(); }
  void Close();

  RegStatus QueryValue(std::string_view name, RegValue* out) const;
  // Overwriting keeps the value's place in the creation order.
  RegStatus SetValue(std::string_view name, uint32_t type, std::span<const uint8_t> data);
  RegStatus DeleteValue(std::string_view name);

  // Opens a sub key relative to this one (same rules as Open).
  RegStatus OpenSubKey(std::string_view sub_path, bool read_only, bool create,
                       RegKey* out) const;
  // Deletes the sub key with its whole tree.
  RegStatus DeleteSubKey(std::string_view sub_path);
  // Renames a direct sub key; when `new_name` exists, the tree of `old_name` is merged
  // into it and `old_name` deleted. One transaction.
  RegStatus RenameSubKey(std::string_view old_name, std::string_view new_name);

  // Index-based, like the registry: deleting during a walk shifts what follows.
  RegStatus EnumSubKey(uint32_t index, std::string* name) const;
  RegStatus EnumValue(uint32_t index, RegValue* out) const;

  // True for a name usable as one key component: 1..255 characters, no '\', no
  // control character.
  static bool IsValidComponent(std::string_view name);

 private:
  // Opens `sub_path` below the key `base_id` whose path is `base_path`.
  static RegStatus OpenFrom(std::shared_ptr<RegistryFile> file, int64_t base_id,
                            std::string_view base_path, std::string_view sub_path, bool read_only,
                            bool create, RegKey* out);

  std::shared_ptr<RegistryFile> file_;
  int64_t id_ = 0;
  bool read_only_ = true;
  std::string path_;
};

// Holds a file's lock and one SQLite transaction; everything done on that file meanwhile
// (from this thread) belongs to it. Commits in Commit(), rolls back when destroyed
// uncommitted.
class RegTransaction {
 public:
  explicit RegTransaction(RegistryFile& file);
  ~RegTransaction();
  RegTransaction(const RegTransaction&) = delete;
  RegTransaction& operator=(const RegTransaction&) = delete;
  bool ok() const { return ok_; }
  RegStatus Commit();

 private:
  RegistryFile& file_;
  bool ok_ = false;
  bool done_ = false;
};

}  // namespace kx
