#pragma once

// A copy of one of the build tree's programs, with the shared libraries it loads from the build
// tree, in a fresh folder under /tmp that every user may enter. A test that runs a program as
// another user (root dropping to nobody) runs the copy: the checkout itself may sit in a folder
// only its owner can enter (a clone under /root, a fresh mktemp -d).
//
// Threads: the test's.

#include <string>

namespace kx::testing {

class OtherUserProgram {
 public:
  // Empty program() with *error saying why when the copy could not be made.
  OtherUserProgram(const std::string& program, std::string* error);
  ~OtherUserProgram();
  OtherUserProgram(const OtherUserProgram&) = delete;
  OtherUserProgram& operator=(const OtherUserProgram&) = delete;

  // The folder (mode 0755), the copied program in it, and the environment assignment that makes
  // the copy load the copied libraries ("LD_LIBRARY_PATH='<dir>' ").
  const std::string& dir() const { return dir_; }
  const std::string& program() const { return program_; }
  std::string EnvironmentPrefix() const;

 private:
  std::string dir_;
  std::string program_;
};

// Whether the user `uid` (through setpriv) can run `path`; false when setpriv is missing.
bool OtherUserCanRun(unsigned uid, const std::string& path);

}  // namespace kx::testing
