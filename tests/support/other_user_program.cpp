/*
 * Copies a program and the build tree libraries that ldd reports for it into one fresh folder
 * under /tmp, so that another user can run it. The constructor does all the work and sets program_
 * last, so an empty program() tells of a failure at any step. EnvironmentPrefix points the loader
 * at that folder, and the destructor removes it. OtherUserCanRun stands apart: it tries a path as
 * a given uid.
 */
#include "tests/support/other_user_program.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <vector>

#include "tests/support/run_command.h"

namespace kx::testing {
namespace {

// The libraries `program` loads from inside the build tree (ldd's "name => path" lines).
std::vector<std::string> BuildTreeLibraries(const std::string& program) {
  const char* build = ::getenv("KX_BINARY_DIR");
  std::vector<std::string> out;
  if (build == nullptr || *build == '\0') return out;
  // The trailing slash keeps a sibling such as /src/build2 from matching a build folder
  // /src/build.
  const std::string prefix = std::string(build) + "/";
  std::istringstream lines(RunShell("ldd " + ShellQuoted(program) + " 2>/dev/null").output);
  std::string line;
  while (std::getline(lines, line)) {
    const size_t arrow = line.find("=> ");
    // ldd lines without an arrow, such as the vdso's, have no path to copy.
    if (arrow == std::string::npos) continue;
    const size_t start = arrow + 3;
    const size_t end = line.find(" (", start);
    const std::string path = line.substr(start, end == std::string::npos ? end : end - start);
    if (path.compare(0, prefix.size(), prefix) == 0) out.push_back(path);
  }
  return out;
}

}  // namespace

OtherUserProgram::OtherUserProgram(const std::string& program, std::string* error) {
  // /tmp rather than $TMPDIR: a private TMPDIR is exactly what the copy has to get out of.
  std::string pattern = "/tmp/kx-other-user-XXXXXX";
  // mkdtemp makes the folder with mode 0700; the chmod is what lets other users in.
  if (::mkdtemp(pattern.data()) == nullptr || ::chmod(pattern.c_str(), 0755) != 0) {
    *error = "cannot make a folder under /tmp that other users may enter";
    return;
  }
  // Set before the copying, so the destructor also removes a half-filled folder.
  dir_ = pattern;
  std::error_code failed;
  std::vector<std::string> files = BuildTreeLibraries(program);
  files.push_back(program);
  for (const std::string& file : files) {
    const std::filesystem::path target =
        std::filesystem::path(dir_) / std::filesystem::path(file).filename();
    std::filesystem::copy_file(file, target, std::filesystem::copy_options::overwrite_existing,
                               failed);
    if (failed || ::chmod(target.c_str(), 0755) != 0) {
      *error = "cannot copy " + file + " to " + dir_;
      return;
    }
  }
  program_ = (std::filesystem::path(dir_) / std::filesystem::path(program).filename()).string();
}

OtherUserProgram::~OtherUserProgram() {
  if (dir_.empty()) return;
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

std::string OtherUserProgram::EnvironmentPrefix() const {
  return "LD_LIBRARY_PATH=" + ShellQuoted(dir_) + " ";
}

bool OtherUserCanRun(unsigned uid, const std::string& path) {
  if (::access("/usr/bin/setpriv", X_OK) != 0) return false;
  const std::string id = std::to_string(uid);
  // The echo runs only when test succeeds, so a setpriv that fails gives no "yes" either.
  return RunShell("/usr/bin/setpriv --reuid=" + id + " --regid=" + id + " --clear-groups test -x " +
                  ShellQuoted(path) + " && echo yes")
             .output == "yes\n";
}

}  // namespace kx::testing
