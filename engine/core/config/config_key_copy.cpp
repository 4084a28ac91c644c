// The first-start copy of the installer's settings from HKLM to HKCU.

#include <string>
#include <vector>

#include "engine/core/config/config_key.h"

namespace morvelta {

void ConfigKey::FirstStartCopy() {
  const std::string root = RootPath();
  kx::RegKey existing;
  if (kx::RegKey::Open(kx::Hive::kCurrentUser, root, true, false, &existing) ==
      kx::RegStatus::kOk) {
    return;
  }
  ConfigKey source(kLocalMachine, nullptr, true, false);
  if (!source.IsOpen()) return;
  std::shared_ptr<kx::RegistryFile> user_file = kx::Registry::Get(kx::Hive::kCurrentUser);
  if (user_file == nullptr) return;
  // One transaction: thousands of values would otherwise cost one sync each. When it
  // cannot start nothing is copied, and the next start tries again.
  kx::RegTransaction transaction(*user_file);
  if (!transaction.ok()) return;
  CopyTree(source, std::string());
  transaction.Commit();
}

void ConfigKey::CopyTree(ConfigKey& source, const std::string& relative_path) {
  static constexpr int kPassKinds[] = {kNumber, kText, kWide};
  ConfigKey child;
  source.BeginEnum(true);
  while (source.NextSubKey(child)) {
    std::string path = relative_path;
    if (!path.empty()) path += '\\';
    path += child.LeafName();
    if (path.size() > kMaxCopyPathChars) continue;

    ConfigKey target(kCurrentUser, path.c_str(), false, true);
    if (target.IsOpen()) {
      // Later passes overwrite earlier ones: a DWORD ends as decimal text, a 4-byte
      // binary as a DWORD. A value a pass cannot read is skipped, not the pass's end.
      for (int kind : kPassKinds) {
        std::vector<uint8_t> data;
        std::string name;
        bool at_end = false;
        child.BeginValueEnum();
        while (true) {
          const int size = child.ReadNextValue(&data, kind, &name, &at_end);
          if (at_end) break;
          if (size > 0) target.SetValue(data.data(), size, kind, name.c_str());
        }
      }
    }
    CopyTree(child, path);
  }
}

}  // namespace morvelta
