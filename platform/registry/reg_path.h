#pragma once

// Key paths: components separated by '\', none empty. "" names the hive's root.

#include <string_view>
#include <vector>

namespace kx {

// Splits and validates every component (RegKey::IsValidComponent); false when any is
// invalid, including a leading, trailing or doubled '\'.
bool SplitKeyPath(std::string_view path, std::vector<std::string_view>* components);

// Number of UTF-8 characters (bytes that do not continue a sequence).
size_t Utf8CharCount(std::string_view text);

}  // namespace kx
