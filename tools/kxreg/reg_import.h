#pragma once

// Reads the text form of reg_text.h and writes it into a store in one transaction.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry/reg_key.h"
#include "tools/kxreg/reg_text.h"

namespace kxreg {

struct ImportValue {
  kx::RegValue value;
  size_t line = 0;
};

struct ImportKey {
  std::string path;
  size_t line = 0;
  std::vector<ImportValue> values;
};

struct ImportError {
  size_t line = 0;  // 1-based; 0 when not tied to a line
  std::string message;
};

// Parses the whole text first, so that a fault anywhere writes nothing.
bool ParseImport(std::string_view text, std::vector<ImportKey>* keys, ImportError* error);

// Creates the keys and sets the values, all or nothing.
kx::RegStatus ApplyImport(const std::shared_ptr<kx::RegistryFile>& file,
                          const std::vector<ImportKey>& keys, ImportError* error);

}  // namespace kxreg
