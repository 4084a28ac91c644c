#pragma once

// The text form of a store that `kxreg dump` writes and `kxreg import` reads, in the
// manner of a .reg file:
//
//   ; comment
//   [Software\Morvelta\Client]
//   "SkinName"=sz:"Blue \"night\" \\ \x01"
//   "Path"=expand_sz:"$HOME/x"
//   "FontSize"=dword:00000005
//   "NetworkTest"=hex:01,02,ff
//   "List"=hex(7):61,00,00
//   @=sz:"the default value"
//
// One line per key and per value; `[]` is the hive's root. Escapes in quoted text:
// \\ \" \n \r \t \xHH. Every other byte stands for itself.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry/reg_key.h"

namespace kxreg {

// A line longer than this is refused: the longest value a store line holds in practice
// is a few kilobytes of hex.
constexpr size_t kMaxLineBytes = 1 << 20;

}  // namespace kxreg
