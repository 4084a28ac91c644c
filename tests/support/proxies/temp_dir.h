#pragma once

// A private folder (mode 0700 unless widened) removed with its contents at the end.

#include <string>

namespace kx::testing {

class TempDir {
 public:
  // Empty path() when it could not be made.
  explicit TempDir(const std::string& prefix);
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace kx::testing
