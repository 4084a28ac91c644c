// The process-wide root name of every key path.

#include <cstring>
#include <mutex>
#include <string>

#include "engine/core/config/config_key.h"

namespace morvelta {
namespace {

struct SharedRoot {
  std::mutex mutex;
  std::string text = ConfigKey::kDefaultRootName;
};

// Built on first use, so a static initialiser in another file can already call in.
SharedRoot& Root() {
  static SharedRoot root;
  return root;
}

}  // namespace

// Null is stored as an empty name, which makes RootPath answer plain "Software".
void ConfigKey::SetRootName(const char* root) {
  std::string text = root == nullptr ? std::string() : std::string(root);
  SharedRoot& shared = Root();
  std::lock_guard<std::mutex> lock(shared.mutex);
  shared.text = std::move(text);
}

std::string ConfigKey::RootName() {
  SharedRoot& shared = Root();
  std::lock_guard<std::mutex> lock(shared.mutex);
  // The copy is made while the lock is held, so a later SetRootName cannot change what the caller
  // reads.
  return shared.text;
}

std::string ConfigKey::RootPath() {
  std::string path = "Software";
  const std::string root = RootName();
  if (!root.empty()) path += "\\" + root;
  return path;
}

}  // namespace morvelta
