#include "platform/sys/private_runtime_dir.h"

#include <errno.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kx {
namespace {

// Shortest absolute folder text without trailing slashes ("/" stays "/").
std::string WithoutTrailingSlash(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

bool IsAbsolute(const char* path) { return path != nullptr && path[0] == '/'; }

}  // namespace

bool IsPrivateDir(const std::string& path) {
  struct stat st {};
  if (path.empty() || ::lstat(path.c_str(), &st) != 0) return false;
  return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 0777) == 0700;
}

std::string PrivateRuntimeDir() {
  const char* runtime = ::getenv("XDG_RUNTIME_DIR");
  if (IsAbsolute(runtime)) {
    std::string dir = WithoutTrailingSlash(runtime);
    if (IsPrivateDir(dir)) return dir;
  }

  const char* tmp = ::getenv("TMPDIR");
  std::string base = WithoutTrailingSlash(IsAbsolute(tmp) ? tmp : "/tmp");
  if (base == "/") base.clear();
  const std::string dir = base + "/morvelta-" + std::to_string(::geteuid());
  if (::mkdir(dir.c_str(), 0700) == 0) {
    // The umask may have taken owner bits away; the folder is ours, so set them exactly.
    if (::chmod(dir.c_str(), 0700) != 0) return {};
  } else if (errno != EEXIST) {
    return {};
  }
  // Whether just made or found, check what the name now refers to: another user may have
  // created it first, or planted a symlink there.
  return IsPrivateDir(dir) ? dir : std::string();
}

}  // namespace kx
