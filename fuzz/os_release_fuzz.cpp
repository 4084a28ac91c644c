// Feeds arbitrary bytes to the os-release reader: it must never read out of bounds,
// and whatever it returns must be free of line breaks.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "engine/core/diag/os_info.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto name = morvelta::ParseOsReleasePrettyName(text);
  if (name && name->find('\n') != std::string::npos) __builtin_trap();
  return 0;
}
