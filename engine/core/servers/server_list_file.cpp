#include "engine/core/servers/server_list_file.h"

#include <fstream>

#include "engine/core/servers/server_defaults.h"

namespace morvelta::servers {

bool ReadServerListFile(const char* path, std::vector<uint8_t>* out) {
  out->clear();
  if (path == nullptr) return false;
  std::ifstream file(path, std::ios::binary);
  if (!file) return false;
  // Read up to one byte past the cap instead of trusting a size: the path may name a pipe
  // or a device that reports none.
  std::vector<uint8_t> content(kMaxServerListFileBytes + 1);
  file.read(reinterpret_cast<char*>(content.data()), static_cast<std::streamsize>(content.size()));
  if (file.bad()) return false;
  const auto got = static_cast<size_t>(file.gcount());
  if (got == 0 || got > kMaxServerListFileBytes) return false;
  content.resize(got);
  *out = std::move(content);
  return true;
}

}  // namespace morvelta::servers
