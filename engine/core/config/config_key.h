#pragma once

// ConfigKey: the engine's one way into its settings, a key below Software\<root> in the
// user's (HKCU) or the machine's (HKLM) store, with typed reads and writes that convert
// between numbers and text, enumeration, and deletion or renaming of sub keys.
//
// Thread safety: the root name may be set and read from any thread. One ConfigKey may
// be used for gets and sets from several threads (the store serialises them);
// enumeration state (BeginEnum/NextSubKey/NextValue) belongs to one thread at a time.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/base/base_object.h"
#include "platform/registry/reg_key.h"

namespace morvelta {

class ConfigKey : public BaseObject {
 public:
  // Hive flags.
  static constexpr int kLocalMachine = 0;
  static constexpr int kCurrentUser = 1;

  // Value kinds of every get and set.
  static constexpr int kNumber = 0;  // a 4-byte integer
  static constexpr int kText = 1;    // 8-bit (UTF-8) text with its NUL
  static constexpr int kWide = 2;    // UTF-16LE text with its NUL
  static constexpr int kRaw = 3;     // bytes as stored

  static constexpr const char* kDefaultRootName = "Morvelta";
  static constexpr size_t kMaxEnumNameChars = 259;
  static constexpr size_t kMaxCopyPathChars = 255;

  // Opens Software[\<root>][\<sub_path>]. A read-only key never creates; otherwise a
  // missing key is created when `create` is set. On failure the key stays closed.
  ConfigKey(int hive, const char* sub_path, bool read_only, bool create);
  // A closed key, to be bound by NextSubKey.
  ConfigKey();
  ~ConfigKey() override;
  ConfigKey(ConfigKey&&) noexcept;
  ConfigKey& operator=(ConfigKey&&) noexcept;

  bool IsValid() const override { return IsOpen(); }
  bool IsOpen() const { return key_.IsOpen(); }
  int hive() const { return hive_; }
  const std::string& full_path() const { return path_; }
  // The text after the last '\' of the full path; null when the key is not open.
  const char* LeafName() const;

  // Bytes delivered (> 0), 0 on failure, or minus the needed size when the buffer is too
  // small (the buffer is then untouched). A null `name` is the key's default value.
  int GetValue(void* buffer, int size, int kind, const char* name) const;
  // GetValue into a buffer of the needed size that `out` then holds; 0 (and `out`
  // empty) on failure. A text read as a number answers the text's size with 4 bytes.
  int GetValueAlloc(std::vector<uint8_t>* out, int kind, const char* name) const;
  // False when the key is closed or read-only, data is null or size is 0. Kind 0 needs
  // size 4; kind 1 takes strlen+1 whatever the size; kind 2 stops at a NUL unit.
  bool SetValue(const void* data, int size, int kind, const char* name);
  bool DeleteValue(const char* name);

  // Deletes the sub key with its whole tree.
  bool DeleteSubKey(const char* sub_key);
  // Moves the tree of `old_name` to `new_name` (merged into it when it exists).
  bool RenameSubKey(const char* old_name, const char* new_name);

  // Restarts the sub-key walk; enumerated sub keys open with `read_only`.
  void BeginEnum(bool read_only);
  // Binds `target` to the sub key at the walk's index and advances. False without
  // BeginEnum, at the end, or when the sub key cannot be opened (the walk stops there).
  bool NextSubKey(ConfigKey& target);
  // Restarts the value walk at the first value.
  void BeginValueEnum() { value_index_ = 0; }
  // Reads the value at the walk's index in `kind` and advances, also on failure. The
  // GetValueAlloc result; 0 at the end and for a value not readable in that kind.
  int NextValue(std::vector<uint8_t>* data, int kind, std::string* name);

  // A secret (password, key) sealed for the current user. Get: bytes delivered with the
  // NUL, minus the needed size when too small (buffer untouched), 0 when missing or not
  // readable under this user's key. A plain text stored by an older version reads too.
  int GetProtectedText(const char* name, char* buffer, int size) const;
  bool SetProtectedText(const char* name, const char* text);

  // Root name of every key path: null or "" removes the root component; any other text
  // is copied. Process-wide.
  static void SetRootName(const char* root);
  static std::string RootName();
  // "Software" or "Software\<root>".
  static std::string RootPath();

  // At a user's first start (no Software\<root> in HKCU), copies the sub keys an
  // installer left under Software\<root> in HKLM, in one transaction.
  static void FirstStartCopy();

  // For callers that insert a foreign name (endpoint, server code) as one component.
  static bool IsValidComponent(std::string_view name);

 private:
  // Like NextValue; `at_end` tells the end of the values from an unreadable one.
  int ReadNextValue(std::vector<uint8_t>* data, int kind, std::string* name, bool* at_end);
  static void CopyTree(ConfigKey& source, const std::string& relative_path);

  int hive_ = kCurrentUser;
  std::string path_;
  kx::RegKey key_;
  uint32_t subkey_index_ = 0;
  bool enum_read_only_ = true;
  bool enum_started_ = false;
  uint32_t value_index_ = 0;
};

}  // namespace morvelta
