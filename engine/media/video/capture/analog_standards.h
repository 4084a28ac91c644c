#pragma once

// The analog video standards as the program knows them (one bit each: NTSC_M 0x1 ... PAL_Nc
// 0x100000) against V4L2's standard ids. A V4L2 id may name several standards; each one
// found sets its bit.
//
// Thread safety: pure functions.

#include <cstdint>

namespace morvelta {

uint32_t StandardBitsFromV4l2(uint64_t v4l2_id);
uint64_t V4l2FromStandardBits(uint32_t bits);

}  // namespace morvelta
