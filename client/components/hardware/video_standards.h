#pragma once

// The analog video standards a capture card may offer, as the program names them: each a bit
// of DirectShow's analog video standard flags (the engine translates its devices' standards
// into these bits), in the order the hardware dialog lists them.

#include <cstdint>
#include <string_view>

namespace brisvane {

struct TVideoCode {
  uint32_t bit;
  std::string_view name;
};

inline constexpr TVideoCode kVideoStandards[] = {
    {0x1, "NTSC M"},      {0x2, "NTSC M J"},     {0x4, "NTSC 433"},    {0x10, "PAL B"},
    {0x20, "PAL D"},      {0x80, "PAL H"},       {0x100, "PAL I"},     {0x200, "PAL M"},
    {0x400, "PAL N"},     {0x800, "PAL 60"},     {0x1000, "SECAM B"},  {0x2000, "SECAM D"},
    {0x4000, "SECAM G"},  {0x8000, "SECAM H"},   {0x10000, "SECAM K"}, {0x20000, "SECAM K1"},
    {0x40000, "SECAM L"}, {0x80000, "SECAM L1"},
};

// The bit of the standard called `name`; 0 when none is.
inline uint32_t VideoStandardBit(std::string_view name) {
  for (const TVideoCode& code : kVideoStandards) {
    if (code.name == name) return code.bit;
  }
  return 0;
}

}  // namespace brisvane
