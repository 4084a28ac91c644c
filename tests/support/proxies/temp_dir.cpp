/*
 * Makes a uniquely named folder under the system's temporary directory and deletes it on
 * destruction.
 */
#include "tests/support/proxies/temp_dir.h"

#include <stdlib.h>

#include <filesystem>
#include <vector>

namespace kx::testing {

TempDir::TempDir(const std::string& prefix) {
  std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
  std::vector<char> text(pattern.begin(), pattern.end());
  text.push_back('\0');
  if (::mkdtemp(text.data()) != nullptr) path_ = text.data();
}

TempDir::~TempDir() {
  if (path_.empty()) return;
  // The error code overload reports a failed removal instead of throwing from the destructor.
  std::error_code error;
  std::filesystem::remove_all(path_, error);
}

}  // namespace kx::testing
