#pragma once

// The value of an endpoint property as it travels: in UTF-8. Values come from the program as
// UTF-8 or, from older callers, in the Windows-1252 code page; a value that is well-formed
// UTF-8 goes as it is, any other is read as Windows-1252 and converted.
//
// Threads: a free function without state (iconv descriptors are opened per call).

#include <string>
#include <string_view>

namespace morvelta {

bool IsWellFormedUtf8(std::string_view text);

// `value` in UTF-8 (see above). Bytes Windows-1252 leaves undefined become U+FFFD.
std::string EpPropertyUtf8(std::string_view value);

}  // namespace morvelta
