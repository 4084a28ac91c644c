#pragma once

// The registry's name order: bytes compared after ASCII upper-casing, so "A" < "_"
// (SQLite's NOCASE folds to lower case and would put "_" first).

#include <string_view>

struct sqlite3;

namespace kx {

// <0, 0 or >0, like memcmp; a shorter name that is a prefix of the other comes first.
int CompareRegNames(std::string_view a, std::string_view b);

// Registers the REGCASE collation on a connection; false on failure.
bool RegisterRegCollation(sqlite3* db);

}  // namespace kx
