/*
 * Translates both ways through one table, collecting the other side's value for each row that
 * matches. Bits without a row are dropped, so a round trip can lose some.
 */
#include "engine/media/video/capture/analog_standards.h"

#include <linux/videodev2.h>

namespace morvelta {
namespace {

struct Standard {
  uint32_t bit;
  uint64_t v4l2;
};

constexpr Standard kStandards[] = {
    {0x1, V4L2_STD_NTSC_M},       {0x2, V4L2_STD_NTSC_M_JP},    {0x4, V4L2_STD_NTSC_443},
    {0x10, V4L2_STD_PAL_B},       {0x20, V4L2_STD_PAL_D},       {0x40, V4L2_STD_PAL_G},
    {0x80, V4L2_STD_PAL_H},       {0x100, V4L2_STD_PAL_I},      {0x200, V4L2_STD_PAL_M},
    {0x400, V4L2_STD_PAL_N},      {0x800, V4L2_STD_PAL_60},     {0x1000, V4L2_STD_SECAM_B},
    {0x2000, V4L2_STD_SECAM_D},   {0x4000, V4L2_STD_SECAM_G},   {0x8000, V4L2_STD_SECAM_H},
    {0x10000, V4L2_STD_SECAM_K},  {0x20000, V4L2_STD_SECAM_K1}, {0x40000, V4L2_STD_SECAM_L},
    {0x80000, V4L2_STD_SECAM_LC}, {0x100000, V4L2_STD_PAL_Nc},
};

}  // namespace

// V4L2_STD_NTSC, which combines several standards, gives 0x3: the rows for NTSC_M and NTSC_M_JP
// match, and its Korean variant has no row.
uint32_t StandardBitsFromV4l2(uint64_t v4l2_id) {
  uint32_t bits = 0;
  for (const Standard& standard : kStandards) {
    if ((v4l2_id & standard.v4l2) != 0) bits |= standard.bit;
  }
  return bits;
}

// For example, 0x18 gives V4L2_STD_PAL_B alone, from 0x10, because 0x8 has no row.
uint64_t V4l2FromStandardBits(uint32_t bits) {
  uint64_t id = 0;
  for (const Standard& standard : kStandards) {
    if ((bits & standard.bit) != 0) id |= standard.v4l2;
  }
  return id;
}

}  // namespace morvelta
