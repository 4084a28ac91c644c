/*
 * Hands out one shared store per hive, opened on first request and kept in a process-wide cache.
 * One mutex covers both lookup and opening, so concurrent first callers receive the same object.
 * The user hive is opened for writing after its folder is made; the machine hive is opened
 * read-only.
 */
#include <sys/stat.h>

#include <array>
#include <cstdlib>
#include <mutex>

#include "platform/registry/private_dir.h"
#include "platform/registry/reg_key.h"

namespace kx {
namespace {

constexpr const char kDefaultHklmPath[] = "/etc/morvelta/registry.sqlite";

struct HiveCache {
  std::mutex mutex;
  std::array<std::shared_ptr<RegistryFile>, 2> files;
};

HiveCache& Cache() {
  static HiveCache cache;
  return cache;
}

std::string EnvOr(const char* name, const std::string& fallback) {
  const char* value = std::getenv(name);
  // A variable that is set but empty counts as unset.
  return (value != nullptr && value[0] != '\0') ? std::string(value) : fallback;
}

std::shared_ptr<RegistryFile> OpenCurrentUser() {
  const std::string path = EnvOr("MORVELTA_HKCU_DB", ConfigHome() + "/morvelta/registry.sqlite");
  if (!MakePrivateDirs(DirName(path))) return nullptr;
  return RegistryFile::Open(path, true);
}

std::shared_ptr<RegistryFile> OpenLocalMachine() {
  const std::string path = EnvOr("MORVELTA_HKLM_DB", kDefaultHklmPath);
  // Read-only never creates; a missing file is the normal "no installer values".
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return nullptr;
  return RegistryFile::Open(path, false);
}

}  // namespace

std::shared_ptr<RegistryFile> Registry::Get(Hive hive) {
  HiveCache& cache = Cache();
  std::lock_guard lock(cache.mutex);
  // The enum's numeric value is the slot index, so it must stay below the array's size of 2.
  auto& slot = cache.files[static_cast<size_t>(hive)];
  // Failures are not cached: the file may appear later (an installer runs).
  if (!slot) slot = hive == Hive::kCurrentUser ? OpenCurrentUser() : OpenLocalMachine();
  return slot;
}

// Drops the cache's references only: a caller still holding a pointer keeps its connection open,
// and the next Get opens a second one.
void Registry::Reset() {
  HiveCache& cache = Cache();
  std::lock_guard lock(cache.mutex);
  cache.files = {};
}

}  // namespace kx
