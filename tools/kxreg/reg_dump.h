#pragma once

// Writes keys and values in the text form of reg_text.h.

#include <string>

#include "platform/registry/reg_key.h"
#include "tools/kxreg/reg_text.h"

namespace kxreg {

// `"Name"` or `@` for the default value.
std::string FormatValueName(std::string_view name);
// The part after '=': `sz:"..."`, `dword:0000001f`, `hex:01,02`, `hex(7):...`.
std::string FormatValueData(const kx::RegValue& value);
// One whole value line, without the newline.
std::string FormatValueLine(const kx::RegValue& value);

// The key, its values in creation order, then its sub keys in enumeration order, each
// with its full path. Stops at the first store failure and answers it.
kx::RegStatus DumpTree(const kx::RegKey& key, std::string* out);

}  // namespace kxreg
