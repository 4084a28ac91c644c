/*
 * Supplies the registry's name order to SQLite as the collation REGCASE. Collate turns SQLite's
 * length and pointer pairs into string views for CompareRegNames, so C++ callers and SQL share one
 * ordering.
 */
#include "platform/registry/reg_collation.h"

#include <sqlite3.h>

#include <algorithm>

namespace kx {
namespace {

// Independent of the locale. Bytes outside a to z pass unchanged, so accented letters in UTF-8
// keep their case difference.
unsigned char Upper(unsigned char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<unsigned char>(c - 'a' + 'A') : c;
}

int Collate(void*, int a_size, const void* a, int b_size, const void* b) {
  return CompareRegNames(
      std::string_view(static_cast<const char*>(a), static_cast<size_t>(a_size)),
      std::string_view(static_cast<const char*>(b), static_cast<size_t>(b_size)));
}

}  // namespace

int CompareRegNames(std::string_view a, std::string_view b) {
  const size_t common = std::min(a.size(), b.size());
  for (size_t i = 0; i < common; ++i) {
    // Compared as unsigned, so bytes from 0x80 up sort after ASCII.
    const unsigned char x = Upper(static_cast<unsigned char>(a[i]));
    const unsigned char y = Upper(static_cast<unsigned char>(b[i]));
    if (x != y) return x < y ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

bool RegisterRegCollation(sqlite3* db) {
  return sqlite3_create_collation_v2(db, "REGCASE", SQLITE_UTF8, nullptr, &Collate, nullptr) ==
         SQLITE_OK;
}

}  // namespace kx
