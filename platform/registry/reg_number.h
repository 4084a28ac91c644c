#pragma once

// How the store reads a value as a number, for the engine's settings and the program's own
// values alike: a REG_DWORD of four bytes (little-endian), or a REG_SZ holding decimal or
// C-style (0x hex, leading-zero octal) digits, or "true"/"yes"/"false"/"no" in any case. A
// first start copies the installer's settings as text, so a number may arrive either way.
//
// Threads: a plain function; any thread.

#include <cstdint>

#include "platform/registry/reg_key.h"

namespace kx {

// The number `value` holds into *out (untouched on failure). Text is read up to its first
// NUL; digits may be preceded by blanks and followed by anything, and keep the low 32 bits
// of a 64-bit reading ("4294967295" and "0xFFFFFFFF" are -1). False for any other type, a
// DWORD of another size, and text that starts with neither digits nor one of the words.
bool ReadRegNumber(const RegValue& value, int32_t* out);

}  // namespace kx
