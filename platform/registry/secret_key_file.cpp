/*
 * Loads a user's secret key from a file and creates that file with random bytes when it is absent.
 * Read opens the file and accepts it only if its type, owner, permissions and size all fit.
 * ReadOrCreate calls Read first, then writes a complete temporary file and publishes it under the
 * final name without replacing anything. If another process got there first, it reads that key
 * instead, so both end up with the same one.
 */
#include "platform/registry/secret_key_file.h"

#include <errno.h>
#include <fcntl.h>
#include <sodium.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/registry/private_dir.h"
#include "platform/sys/unique_fd.h"

namespace kx {
namespace {

constexpr mode_t kKeyFileMode = 0600;
constexpr size_t kTempSuffixBytes = 8;

// A read may deliver fewer bytes than asked for, so it repeats until `size` is reached. End of
// file before that is a failure.
bool ReadAll(int fd, uint8_t* data, size_t size) {
  while (size > 0) {
    const ssize_t got = ::read(fd, data, size);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    data += got;
    size -= static_cast<size_t>(got);
  }
  return true;
}

bool WriteAll(int fd, const uint8_t* data, size_t size) {
  while (size > 0) {
    const ssize_t put = ::write(fd, data, size);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    data += put;
    size -= static_cast<size_t>(put);
  }
  return true;
}

// Makes the new directory entry durable. This is best effort: a failure is ignored, since the key
// is already published.
void SyncDir(const std::string& dir) {
  UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() >= 0) ::fsync(fd.get());
}

// Publishes `temp` as `path` unless `path` exists. EEXIST when it lost the race.
int PublishNoReplace(const std::string& temp, const std::string& path) {
  // link() fails with EEXIST when the target exists, whereas a plain rename() would silently
  // overwrite the other process's key.
  if (::link(temp.c_str(), path.c_str()) == 0) return 0;
  const int err = errno;
  if (err != EPERM && err != EOPNOTSUPP) return err;
  // File systems without hard links.
  if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0) {
    return 0;
  }
  return errno;
}

}  // namespace

// sodium_memzero is used because a compiler may drop an ordinary memset on memory that is about to
// die.
SecretKey::~SecretKey() { sodium_memzero(bytes.data(), bytes.size()); }

SecretKeyFile::ReadResult SecretKeyFile::Read(SecretKey* key) const {
  UniqueFd fd(::open(path_.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.get() < 0) return errno == ENOENT ? ReadResult::kMissing : ReadResult::kUnusable;
  // Inspecting the open descriptor, not the path, ensures that the file checked is the file read.
  struct stat st;
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() ||
      (st.st_mode & 077) != 0 || st.st_size != static_cast<off_t>(kSecretKeyBytes)) {
    return ReadResult::kUnusable;
  }
  return ReadAll(fd.get(), key->bytes.data(), key->bytes.size()) ? ReadResult::kOk
                                                                 : ReadResult::kUnusable;
}

bool SecretKeyFile::ReadOrCreate(SecretKey* key) const {
  const ReadResult first = Read(key);
  // An existing but unusable file ends the call here; creation is for a missing file alone.
  if (first != ReadResult::kMissing) return first == ReadResult::kOk;

  const std::string dir = DirName(path_);
  if (!MakePrivateDirs(dir)) return false;
  uint8_t suffix[kTempSuffixBytes];
  randombytes_buf(suffix, sizeof suffix);
  // Eight random bytes become 16 hex digits plus the terminating NUL, 17 in all.
  char hex[2 * kTempSuffixBytes + 1];
  sodium_bin2hex(hex, sizeof hex, suffix, sizeof suffix);
  // The temporary file shares the key's folder because neither link nor rename can cross file
  // systems.
  const std::string temp = path_ + ".tmp-" + hex;

  UniqueFd fd(
      ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kKeyFileMode));
  if (fd.get() < 0) return false;
  SecretKey fresh;
  randombytes_buf(fresh.bytes.data(), fresh.bytes.size());
  // close() reports write-back errors, so the creator checks it.
  const bool written = ::fchmod(fd.get(), kKeyFileMode) == 0 &&
                       WriteAll(fd.get(), fresh.bytes.data(), fresh.bytes.size()) &&
                       ::fsync(fd.get()) == 0 && ::close(fd.release()) == 0;
  // EIO marks a failure before publishing. The unlink that follows removes the temporary name in
  // each case; after a successful rename that name is already gone and the call has no effect.
  const int published = written ? PublishNoReplace(temp, path_) : EIO;
  ::unlink(temp.c_str());
  if (published == 0) {
    SyncDir(dir);
    key->bytes = fresh.bytes;
    return true;
  }
  // Another process published first: its key is the key.
  return published == EEXIST && Read(key) == ReadResult::kOk;
}

}  // namespace kx
