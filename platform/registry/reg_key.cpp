/*
 * Implements operations on open registry keys on top of the store object inside RegistryFile. A
 * RegKey shares ownership of its file and names its key by id, so the key may be deleted while the
 * handle is still open. Operations check the handle and their arguments first, then take the
 * file's mutex and call the store. Creating, deleting and renaming keys run between Begin and End,
 * and End is told whether the steps succeeded.
 */
#include "platform/registry/reg_key.h"

#include <mutex>

#include "platform/registry/reg_path.h"
#include "platform/registry/registry_file_impl.h"

namespace kx {
namespace {

// Unlike a key component, a value name may be empty and may contain backslashes or control
// characters other than NUL.
bool IsValidValueName(std::string_view name) {
  return name.find('\0') == std::string_view::npos && Utf8CharCount(name) <= kMaxValueNameChars;
}

// kKeyDeleted when the key is gone, else `miss` (what a lookup below it answered).
RegStatus MissOrDeleted(RegistryFile::Impl& impl, int64_t id, RegStatus miss) {
  if (miss != RegStatus::kNotFound) return miss;
  // Only a miss pays for this second look-up. It needs the mutex the caller already holds, so that
  // both answers belong together within this process.
  const RegStatus exists = impl.KeyExists(id);
  return exists == RegStatus::kOk ? RegStatus::kNotFound : exists;
}

// "A" and "B\C" give "A\B\C". An empty side adds no separator, because a path may not begin or end
// with one.
std::string JoinPath(std::string_view base, std::string_view sub) {
  if (base.empty()) return std::string(sub);
  if (sub.empty()) return std::string(base);
  std::string path(base);
  path += '\\';
  path += sub;
  return path;
}

}  // namespace

RegKey::RegKey(RegKey&&) noexcept = default;
RegKey& RegKey::operator=(RegKey&&) noexcept = default;
RegKey::~RegKey() = default;

// Gives up only this handle's share of the file and returns to the state of a default-constructed
// key.
void RegKey::Close() {
  file_.reset();
  id_ = 0;
  read_only_ = true;
  path_.clear();
}

bool RegKey::IsValidComponent(std::string_view name) {
  if (name.empty() || Utf8CharCount(name) > kMaxKeyComponentChars) return false;
  for (char c : name) {
    // Where char is signed, UTF-8 bytes from 0x80 up would be negative and fail the control
    // character test without this cast.
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\\' || byte < 0x20 || byte == 0x7F) return false;
  }
  return true;
}

RegStatus RegKey::OpenFrom(std::shared_ptr<RegistryFile> file, int64_t base_id,
                           std::string_view base_path, std::string_view sub_path, bool read_only,
                           bool create, RegKey* out) {
  if (file == nullptr || out == nullptr) return RegStatus::kNotFound;
  std::vector<std::string_view> components;
  if (!SplitKeyPath(sub_path, &components)) return RegStatus::kInvalidName;
  if (!read_only && !file->writable()) return RegStatus::kAccessDenied;

  RegistryFile::Impl& impl = file->impl();
  std::lock_guard lock(impl.mutex);
  int64_t id = 0;
  // The first walk creates nothing, so opening an existing key needs no transaction.
  RegStatus status = impl.Walk(base_id, components, false, &id);
  // A deleted base key turns the status into kKeyDeleted, which skips the creation below, so
  // nothing is created under a key that is gone.
  if (status == RegStatus::kNotFound) status = MissOrDeleted(impl, base_id, status);
  if (status == RegStatus::kNotFound && create) {
    // Reached only when the key is missing, so a read-only request with create still opens an
    // existing key.
    if (read_only || !file->writable()) return RegStatus::kAccessDenied;
    // All missing components or none.
    status = impl.Begin();
    if (status != RegStatus::kOk) return status;
    status = impl.Walk(base_id, components, true, &id);
    // End runs after a failed walk too, so the transaction does not stay open. Its own result
    // counts only when the walk succeeded.
    const RegStatus end = impl.End(status == RegStatus::kOk);
    if (status == RegStatus::kOk) status = end;
  }
  if (status != RegStatus::kOk) return status;

  // Filled separately and moved at the end: a failure leaves *out as it was, and *out may be the
  // very handle whose path base_path refers to.
  RegKey key;
  key.file_ = std::move(file);
  key.id_ = id;
  key.read_only_ = read_only;
  key.path_ = JoinPath(base_path, sub_path);
  *out = std::move(key);
  return RegStatus::kOk;
}

RegStatus RegKey::Open(std::shared_ptr<RegistryFile> file, std::string_view path, bool read_only,
                       bool create, RegKey* out) {
  if (file == nullptr) return RegStatus::kNotFound;
  // Read beforehand because the call below moves file, and the order in which arguments are
  // evaluated is not fixed.
  const int64_t root = file->impl().root_id;
  return OpenFrom(std::move(file), root, "", path, read_only, create, out);
}

RegStatus RegKey::Open(Hive hive, std::string_view path, bool read_only, bool create, RegKey* out) {
  // A hive without a file comes back as nullptr, which the other overload answers with kNotFound.
  return Open(Registry::Get(hive), path, read_only, create, out);
}

RegStatus RegKey::OpenSubKey(std::string_view sub_path, bool read_only, bool create,
                             RegKey* out) const {
  if (!IsOpen()) return RegStatus::kNotFound;
  // Creating below a key needs a key opened for writing.
  const bool may_create = create && !read_only_;
  const RegStatus status = OpenFrom(file_, id_, path_, sub_path, read_only, may_create, out);
  // The sub key is absent and only this handle's lack of write access prevented its creation. An
  // existing sub key still opens through a read-only handle.
  if (status == RegStatus::kNotFound && create && !may_create) return RegStatus::kAccessDenied;
  return status;
}

RegStatus RegKey::QueryValue(std::string_view name, RegValue* out) const {
  if (!IsOpen()) return RegStatus::kNotFound;
  if (!IsValidValueName(name)) return RegStatus::kInvalidName;
  RegistryFile::Impl& impl = file_->impl();
  std::lock_guard lock(impl.mutex);
  return MissOrDeleted(impl, id_, impl.QueryValue(id_, name, out));
}

RegStatus RegKey::SetValue(std::string_view name, uint32_t type, std::span<const uint8_t> data) {
  if (!IsOpen()) return RegStatus::kNotFound;
  if (read_only_ || !file_->writable()) return RegStatus::kAccessDenied;
  if (!IsValidValueName(name)) return RegStatus::kInvalidName;
  RegistryFile::Impl& impl = file_->impl();
  std::lock_guard lock(impl.mutex);
  // A deleted key fails the foreign key, so no separate look-up is needed.
  return impl.UpsertValue(id_, name, type, data);
}

RegStatus RegKey::DeleteValue(std::string_view name) {
  if (!IsOpen()) return RegStatus::kNotFound;
  if (read_only_ || !file_->writable()) return RegStatus::kAccessDenied;
  if (!IsValidValueName(name)) return RegStatus::kInvalidName;
  RegistryFile::Impl& impl = file_->impl();
  std::lock_guard lock(impl.mutex);
  return MissOrDeleted(impl, id_, impl.DeleteValue(id_, name));
}

RegStatus RegKey::DeleteSubKey(std::string_view sub_path) {
  if (!IsOpen()) return RegStatus::kNotFound;
  if (read_only_ || !file_->writable()) return RegStatus::kAccessDenied;
  std::vector<std::string_view> components;
  // An empty path would name this key itself, and a handle cannot delete its own key here.
  if (sub_path.empty() || !SplitKeyPath(sub_path, &components)) return RegStatus::kInvalidName;
  RegistryFile::Impl& impl = file_->impl();
  std::lock_guard lock(impl.mutex);
  RegStatus status = impl.Begin();
  if (status != RegStatus::kOk) return status;
  int64_t id = 0;
  status = MissOrDeleted(impl, id_, impl.Walk(id_, components, false, &id));
  if (status == RegStatus::kOk) status = impl.DeleteKey(id);
  const RegStatus end = impl.End(status == RegStatus::kOk);
  return status == RegStatus::kOk ? end : status;
}

RegStatus RegKey::RenameSubKey(std::string_view old_name, std::string_view new_name) {
  if (!IsOpen()) return RegStatus::kNotFound;
  if (read_only_ || !file_->writable()) return RegStatus::kAccessDenied;
  if (!IsValidComponent(old_name) || !IsValidComponent(new_name)) {
    return RegStatus::kInvalidName;
  }
  RegistryFile::Impl& impl = file_->impl();
  std::lock_guard lock(impl.mutex);
  RegStatus status = impl.Begin();
  if (status != RegStatus::kOk) return status;
  int64_t old_id = 0;
  int64_t new_id = 0;
  status = MissOrDeleted(impl, id_, impl.FindChild(id_, old_name, &old_id));
  if (status == RegStatus::kOk) {
    status = impl.FindChild(id_, new_name, &new_id);
    // Without the id comparison, renaming "abc" to "ABC" would find the key itself, merge it into
    // itself and then delete it.
    if (status == RegStatus::kNotFound || (status == RegStatus::kOk && new_id == old_id)) {
      // Absent, or the same key under another case: a plain rename.
      status = impl.RenameKey(old_id, new_name);
    } else if (status == RegStatus::kOk) {
      // The merge has to come first, since deleting old_id removes the tree it reads from. The key
      // at new_id keeps its id, so handles open on it stay valid.
      status = impl.MergeInto(old_id, new_id);
      if (status == RegStatus::kOk) status = impl.DeleteKey(old_id);
    }
  }
  // A failure in any step, even after the merge, passes false here, so new_name does not keep a
  // partial merge.
  const RegStatus end = impl.End(status == RegStatus::kOk);
  return status == RegStatus::kOk ? end : status;
}

RegStatus RegKey::EnumSubKey(uint32_t index, std::string* name) const {
  if (!IsOpen()) return RegStatus::kNotFound;
  RegistryFile::Impl& impl = file_->impl();
  std::lock_guard lock(impl.mutex);
  // Past the last index the store answers kNotFound, and the extra check tells the end of the list
  // from a key deleted during the walk.
  return MissOrDeleted(impl, id_, impl.EnumChild(id_, index, name, nullptr));
}

// With values a, b and c, deleting a at index 0 moves b there, so a caller that goes on to index 1
// gets c and misses b.
RegStatus RegKey::EnumValue(uint32_t index, RegValue* out) const {
  if (!IsOpen()) return RegStatus::kNotFound;
  RegistryFile::Impl& impl = file_->impl();
  std::lock_guard lock(impl.mutex);
  return MissOrDeleted(impl, id_, impl.EnumValue(id_, index, out));
}

}  // namespace kx
