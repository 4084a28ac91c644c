#pragma once

// File-name parts built from outside texts (endpoint names, extensions): every character other
// than an ASCII letter or digit becomes '_', so that no separator, dot or control character can
// reach the file system. Each byte of a multi-byte character is replaced on its own.

#include <string>
#include <string_view>

namespace morvelta {

void SanitizeFileName(std::string& text);
std::string SanitizedFileName(std::string_view text);

}  // namespace morvelta
