// Parses the input as a kxreg import file, writes it into an in-memory store (rolled
// back after each input), and checks that the store's dump parses again.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/registry/reg_key.h"
#include "tools/kxreg/reg_dump.h"
#include "tools/kxreg/reg_import.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::shared_ptr<kx::RegistryFile> store = kx::RegistryFile::Open(":memory:", true);
  if (store == nullptr) std::abort();

  std::vector<kxreg::ImportKey> keys;
  kxreg::ImportError error;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (!kxreg::ParseImport(text, &keys, &error)) return 0;

  kx::RegTransaction scratch(*store);  // never committed: each input starts empty
  if (kxreg::ApplyImport(store, keys, &error) != kx::RegStatus::kOk) return 0;
  kx::RegKey root;
  if (kx::RegKey::Open(store, "", true, false, &root) != kx::RegStatus::kOk) std::abort();
  std::string dump;
  if (kxreg::DumpTree(root, &dump) != kx::RegStatus::kOk) std::abort();
  // What dump writes, import must read.
  if (!kxreg::ParseImport(dump, &keys, &error)) std::abort();
  return 0;
}
