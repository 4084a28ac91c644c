#pragma once

// Reads one language file from disk into a LanguageTable: a regular file of at most 1 MiB,
// read without blocking on anything that is not a plain file (a FIFO planted under the name).
//
// Threads: any.

#include <optional>
#include <string>

#include "client/components/common/language_table.h"

namespace brisvane {

// Nullopt when the file cannot be read, is not a regular file, is too large, or is refused.
std::optional<LanguageTable> ReadLanguageFile(const std::string& path);

}  // namespace brisvane
