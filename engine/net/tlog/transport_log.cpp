/*
 * Keeps a log file within a size limit and hands its content to a MessageContainer. The
 * constructor builds the path, opens the file and trims it; TakeContent trims again, reads what is
 * left and empties the file once the container has taken it. A failed file operation in Trim or
 * TakeContent closes the file through Fail, after which Trim answers false and TakeContent 0.
 * Open, Trim and Fail take no lock themselves: their callers hold it.
 */
#include "engine/net/tlog/transport_log.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <new>
#include <vector>

#include "engine/net/tlog/sanitize_file_name.h"
#include "platform/sys/private_runtime_dir.h"

namespace morvelta {
namespace {

// Callers clear errno beforehand, so 0 here means that the failure left no reason of its own.
int ErrnoOr(int fallback) { return errno != 0 ? errno : fallback; }

// Reads exactly `length` bytes at `offset`; a file that ends early is an error.
bool ReadAt(int fd, uint8_t* data, size_t length, off_t offset) {
  while (length > 0) {
    errno = 0;
    const ssize_t got = ::pread(fd, data, length, offset);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      // The end of the file is no system error and leaves errno at 0, so the reason is set here
      // for the caller.
      if (got == 0) errno = EIO;
      return false;
    }
    // A read may return less than asked: after 60 of 100 bytes, the next round asks for 40 at an
    // offset 60 higher.
    data += got;
    length -= static_cast<size_t>(got);
    offset += got;
  }
  return true;
}

// The file is opened for appending, so plain writes land at its end (pwrite would too, on Linux).
bool WriteAll(int fd, const uint8_t* data, size_t length) {
  while (length > 0) {
    errno = 0;
    const ssize_t put = ::write(fd, data, length);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      if (put == 0) errno = EIO;
      return false;
    }
    data += put;
    length -= static_cast<size_t>(put);
  }
  return true;
}

}  // namespace

TransportLog::TransportLog(const char* endpoint_name, size_t limit_bytes, size_t kept_bytes,
                           const char* folder, const char* extension)
    : limit_bytes_(limit_bytes), kept_bytes_(kept_bytes) {
  // With kept_bytes below limit_bytes, a file over the limit is always longer than its tail, so
  // the offset computed in Trim cannot fall below zero.
  if (endpoint_name == nullptr || *endpoint_name == '\0' || extension == nullptr ||
      *extension == '\0' || kept_bytes >= limit_bytes) {
    last_error_ = EINVAL;
    return;
  }
  std::string dir;
  if (folder != nullptr && *folder != '\0') {
    dir = folder;
  } else {
    dir = kx::PrivateRuntimeDir();
    if (dir.empty()) {
      last_error_ = EACCES;
      return;
    }
  }
  if (dir.size() > kMaxFolderChars) {
    last_error_ = ENAMETOOLONG;
    return;
  }
  extension_ = SanitizedFileName(extension);
  // `dir` is not empty here, so back() is valid. Folder "/tmp/x", endpoint "a:1" and extension
  // "log" give "/tmp/x/kx_a_1.log".
  const char* separator = dir.back() == '/' ? "" : "/";
  path_ = dir + separator + "kx_" + SanitizedFileName(endpoint_name) + "." + extension_;

  std::lock_guard<std::mutex> hold(lock_);
  if (Open()) Trim(limit_bytes_, kept_bytes_);
}

TransportLog::~TransportLog() {
  std::lock_guard<std::mutex> hold(lock_);
  // Only an empty file is removed below; one with content stays, and a later log with the same
  // path continues it.
  if (!file_) return;
  struct stat open_file {};
  struct stat at_path {};
  // Delete only the file we hold: the name is checked to still lead to it.
  if (::fstat(file_.get(), &open_file) == 0 && open_file.st_size == 0 &&
      ::lstat(path_.c_str(), &at_path) == 0 && at_path.st_dev == open_file.st_dev &&
      at_path.st_ino == open_file.st_ino) {
    ::unlink(path_.c_str());
  }
  file_.reset();
}

bool TransportLog::IsValid() const {
  std::lock_guard<std::mutex> hold(lock_);
  return file_.valid();
}

int TransportLog::last_error() const {
  std::lock_guard<std::mutex> hold(lock_);
  return last_error_;
}

bool TransportLog::Open() {
  errno = 0;
  // O_NOFOLLOW makes the open fail when the last part of the path is a symbolic link. The checks
  // that follow look at the open descriptor rather than the name, so they concern the very file
  // that will be used.
  kx::UniqueFd fd(
      ::open(path_.c_str(), O_RDWR | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600));
  if (!fd) {
    last_error_ = ErrnoOr(EIO);
    return false;
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) {
    last_error_ = ErrnoOr(EIO);
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    last_error_ = EINVAL;
    return false;
  }
  if (st.st_uid != ::geteuid()) {
    last_error_ = EPERM;
    return false;
  }
  // A second name for the file is a hard link someone planted to a file of ours.
  if (st.st_nlink != 1) {
    last_error_ = EMLINK;
    return false;
  }
  // Set only after every check has passed, so a refused file never becomes the log.
  file_ = std::move(fd);
  return true;
}

void TransportLog::Fail(int error) {
  last_error_ = error;
  file_.reset();
}

bool TransportLog::Trim(size_t limit_bytes, size_t keep_bytes) {
  if (!file_) return false;
  struct stat st {};
  errno = 0;
  if (::fstat(file_.get(), &st) != 0) {
    Fail(ErrnoOr(EIO));
    return false;
  }
  const size_t size = static_cast<size_t>(st.st_size);
  // With a limit of 1000, 400 to keep and a size of 1500, the 400 bytes from offset 1100 are read,
  // the file is emptied and they are written back.
  if (size <= limit_bytes) return true;

  std::vector<uint8_t> tail;
  try {
    tail.resize(keep_bytes);
  } catch (const std::bad_alloc&) {
    tail.clear();  // no memory for the tail: the file is only emptied
  }
  if (!tail.empty() &&
      !ReadAt(file_.get(), tail.data(), tail.size(), static_cast<off_t>(size - tail.size()))) {
    Fail(ErrnoOr(EIO));
    return false;
  }
  errno = 0;
  // The tail has to be in memory by now, since this discards the content. Because of O_APPEND the
  // write then starts at offset 0, whatever the file position was.
  if (::ftruncate(file_.get(), 0) != 0) {
    Fail(ErrnoOr(EIO));
    return false;
  }
  if (!WriteAll(file_.get(), tail.data(), tail.size())) {
    Fail(ErrnoOr(EIO));
    return false;
  }
  return true;
}

size_t TransportLog::TakeContent(MessageContainer& container) {
  std::lock_guard<std::mutex> hold(lock_);
  if (!Trim(limit_bytes_, kept_bytes_)) return 0;
  struct stat st {};
  errno = 0;
  if (::fstat(file_.get(), &st) != 0) {
    Fail(ErrnoOr(EIO));
    return 0;
  }
  // After the trim the file holds at most the limit; never read more than that.
  const size_t size = std::min(static_cast<size_t>(st.st_size), limit_bytes_);
  if (size == 0) return 0;
  std::vector<uint8_t> content;
  try {
    content.resize(size);
  } catch (const std::bad_alloc&) {
    // Unlike a read error, this leaves the file open and its content in place for a later call.
    return 0;
  }
  if (!ReadAt(file_.get(), content.data(), content.size(), 0)) {
    Fail(ErrnoOr(EIO));
    return 0;
  }
  // The file is emptied only after the container has accepted the content; on a refusal it stays
  // as it is.
  if (!container.AddBinary(extension_.c_str(), content.data(), content.size())) return 0;
  // Any non-empty file exceeds a limit of 0, and a tail of 0 bytes skips both the read and the
  // write back, so this just empties the file.
  Trim(0, 0);
  return size;
}

}  // namespace morvelta
