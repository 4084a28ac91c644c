/*
 * Opens one registry key on construction and serves typed reads, writes and enumeration on it.
 * Reads fetch the stored value and then convert it to the wanted kind, while writes encode first
 * and touch the store only if that succeeds. Failures come back as 0 or false, and a closed key
 * fails the same way. The sub-key and value walks keep separate positions in the object, so they
 * can be interleaved.
 */
#include "engine/core/config/config_key.h"

#include <cstring>
#include <utility>

#include "engine/core/config/value_conversion.h"

namespace morvelta {
namespace {

kx::Hive HiveOf(int hive) {
  // Any number other than kLocalMachine selects the user's hive; the constructor applies the same
  // rule to hive_, so both agree.
  return hive == ConfigKey::kLocalMachine ? kx::Hive::kLocalMachine : kx::Hive::kCurrentUser;
}

std::string_view NameOf(const char* name) {
  // A string_view must not be built from a null pointer, so null becomes the empty name, which
  // stands for the default value.
  return name == nullptr ? std::string_view() : std::string_view(name);
}

}  // namespace

// The root name is read once, here: a later SetRootName doesn't move an existing key. With root
// "Morvelta" and sub path "Audio" the path is Software\Morvelta\Audio. It's kept even when opening
// fails, so full_path() still tells what was tried.
ConfigKey::ConfigKey(int hive, const char* sub_path, bool read_only, bool create)
    : hive_(hive == kLocalMachine ? kLocalMachine : kCurrentUser), path_(RootPath()) {
  if (sub_path != nullptr && *sub_path != '\0') {
    path_ += '\\';
    path_ += sub_path;
  }
  kx::RegKey key;
  if (kx::RegKey::Open(HiveOf(hive_), path_, read_only, create && !read_only, &key) ==
      kx::RegStatus::kOk) {
    key_ = std::move(key);
  }
}

ConfigKey::ConfigKey() = default;
ConfigKey::~ConfigKey() = default;
ConfigKey::ConfigKey(ConfigKey&&) noexcept = default;
ConfigKey& ConfigKey::operator=(ConfigKey&&) noexcept = default;

const char* ConfigKey::LeafName() const {
  if (!IsOpen()) return nullptr;
  const size_t slash = path_.rfind('\\');
  // Points into path_, so the result is valid only until this key is rebound, assigned to or
  // destroyed.
  return path_.c_str() + (slash == std::string::npos ? 0 : slash + 1);
}

int ConfigKey::GetValue(void* buffer, int size, int kind, const char* name) const {
  if (!IsOpen()) return 0;
  kx::RegValue value;
  if (key_.QueryValue(NameOf(name), &value) != kx::RegStatus::kOk) return 0;
  return ReadValueAs(value, kind, buffer, size);
}

int ConfigKey::GetValueAlloc(std::vector<uint8_t>* out, int kind, const char* name) const {
  // Cleared before the first check, so an early return can't leave a previous call's bytes behind.
  out->clear();
  if (!IsOpen()) return 0;
  kx::RegValue value;
  if (key_.QueryValue(NameOf(name), &value) != kx::RegStatus::kOk) return 0;
  return ReadValueAlloc(value, kind, out);
}

bool ConfigKey::SetValue(const void* data, int size, int kind, const char* name) {
  if (!IsOpen() || key_.read_only()) return false;
  uint32_t type = kx::kRegNone;
  std::vector<uint8_t> bytes;
  if (!EncodeValue(data, size, kind, &type, &bytes)) return false;
  return key_.SetValue(NameOf(name), type, bytes) == kx::RegStatus::kOk;
}

bool ConfigKey::DeleteValue(const char* name) {
  if (!IsOpen() || key_.read_only()) return false;
  return key_.DeleteValue(NameOf(name)) == kx::RegStatus::kOk;
}

bool ConfigKey::DeleteSubKey(const char* sub_key) {
  // An empty sub path would name this key itself.
  if (!IsOpen() || key_.read_only() || sub_key == nullptr || *sub_key == '\0') return false;
  return key_.DeleteSubKey(sub_key) == kx::RegStatus::kOk;
}

bool ConfigKey::RenameSubKey(const char* old_name, const char* new_name) {
  if (!IsOpen() || key_.read_only() || old_name == nullptr || new_name == nullptr) return false;
  return key_.RenameSubKey(old_name, new_name) == kx::RegStatus::kOk;
}

void ConfigKey::BeginEnum(bool read_only) {
  subkey_index_ = 0;
  enum_read_only_ = read_only;
  enum_started_ = true;
}

bool ConfigKey::NextSubKey(ConfigKey& target) {
  if (!IsOpen() || !enum_started_) return false;
  std::string name;
  kx::RegKey sub;
  // Any failure, including a name over 259 bytes, ends the walk: further calls return false until
  // BeginEnum, and target is left as it was.
  if (key_.EnumSubKey(subkey_index_, &name) != kx::RegStatus::kOk ||
      name.size() > kMaxEnumNameChars ||
      key_.OpenSubKey(name, enum_read_only_, false, &sub) != kx::RegStatus::kOk) {
    enum_started_ = false;
    return false;
  }
  ++subkey_index_;
  // Built before target changes, so the path is right even if target is this key itself.
  std::string path = path_ + "\\" + name;
  target.key_ = std::move(sub);
  target.hive_ = hive_;
  target.path_ = std::move(path);
  // The new key starts with fresh walks: its values can be read at once, its sub keys only after
  // BeginEnum.
  target.subkey_index_ = 0;
  target.enum_started_ = false;
  target.value_index_ = 0;
  return true;
}

int ConfigKey::ReadNextValue(std::vector<uint8_t>* data, int kind, std::string* name,
                             bool* at_end) {
  data->clear();
  *at_end = true;
  if (!IsOpen()) return 0;
  kx::RegValue value;
  const kx::RegStatus status = key_.EnumValue(value_index_, &value);
  // Advances before the status check, so an unreadable value is passed over next time. With three
  // values of which the second can't be converted, the calls give a size, 0 with at_end false, a
  // size, then 0 with at_end true.
  ++value_index_;
  // A store failure ends the walk too, so a caller that skips unreadable values
  // cannot loop on it.
  if (status != kx::RegStatus::kOk) return 0;
  *at_end = false;
  const int result = ReadValueAlloc(value, kind, data);
  if (result > 0 && name != nullptr) *name = std::move(value.name);
  return result;
}

// Drops at_end, so a loop that stops at 0 also stops at the first unreadable value; ReadNextValue
// can tell the two apart.
int ConfigKey::NextValue(std::vector<uint8_t>* data, int kind, std::string* name) {
  bool at_end = false;
  return ReadNextValue(data, kind, name, &at_end);
}

bool ConfigKey::IsValidComponent(std::string_view name) {
  return kx::RegKey::IsValidComponent(name);
}

}  // namespace morvelta
