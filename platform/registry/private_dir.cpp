/*
 * Finds the per-user configuration folder and creates folders that only their owner can enter.
 * MakePrivateDirs climbs with DirName until it meets an existing folder, then creates the missing
 * ones on the way back. ConfigHome only builds a path and creates nothing.
 */
#include "platform/registry/private_dir.h"

#include <errno.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace kx {
namespace {

constexpr mode_t kPrivateDirMode = 0700;
constexpr size_t kPasswdBufferBytes = 16384;

bool IsDir(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

std::string DirName(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

bool MakePrivateDirs(const std::string& path) {
  if (path.empty()) return false;
  if (IsDir(path)) return true;
  const std::string parent = DirName(path);
  // DirName gives "/" and "." back unchanged, so this comparison ends the recursion there.
  if (parent != path && !MakePrivateDirs(parent)) return false;
  if (::mkdir(path.c_str(), kPrivateDirMode) == 0) {
    // The umask may have taken bits away; set exactly what we want.
    ::chmod(path.c_str(), kPrivateDirMode);
    return true;
  }
  // Another process may have created the folder since the check above; a plain file of that name
  // still fails.
  return errno == EEXIST && IsDir(path);
}

std::string ConfigHome() {
  // A relative value is ignored and the next source is tried.
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && xdg[0] == '/') {
    return xdg;
  }
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
    return std::string(home) + "/.config";
  }
  passwd entry;
  passwd* found = nullptr;
  std::vector<char> buffer(kPasswdBufferBytes);
  if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
      found != nullptr && entry.pw_dir != nullptr) {
    return std::string(entry.pw_dir) + "/.config";
  }
  return ".config";
}

}  // namespace kx
