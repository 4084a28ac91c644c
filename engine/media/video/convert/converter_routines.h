#pragma once

// The converter's pixel routines as a table, one entry per operation. The plain table is the
// reference: its routines are the defined results. The fast table has vector forms of the hot
// routines, each proven byte-equal to its plain form by the tests, and the plain entries
// elsewhere.
//
// Pictures: I420 is planar and top-down (Y width x height, then U, then V, each half size, no
// padding). RGB pictures are bottom-up bitmaps with bytes B, G, R and, for 32 bits, a fourth
// byte the routines never write. Every routine checks its sizes, answers false without touching
// memory when they do not suit it, and true on success.
//
// Thread safety: pure functions; the quantiser's carries belong to the caller.

#include <array>
#include <cstdint>

namespace morvelta {

// Pictures wider or taller than this are refused, which also keeps every offset inside int.
inline constexpr int kMaxPictureSide = 8192;
inline constexpr int kQuantiserGroupBytes = 8;
using QuantiserCarry = std::array<int, kQuantiserGroupBytes>;
inline constexpr QuantiserCarry kQuantiserCarryStart = {0, 1, 1, 0, 1, 1, 1, 0};
inline constexpr int kMinSaturationPercent = 0;
inline constexpr int kMaxSaturationPercent = 200;

struct ConverterRoutines {
  // Slots 0-3: I420 planes to a packed picture of `dst_stride` bytes per line.
  using FromI420 = bool (*)(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dst,
                            int width, int height, int dst_stride);
  // Slots 4-8: a packed or planar picture of `src_stride` bytes per line to I420 planes.
  using ToI420 = bool (*)(const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v, int src_stride,
                          int height, int width);
  using Quantise = bool (*)(uint8_t* plane, int bytes_per_line, int lines, int level,
                            QuantiserCarry& carry);
  using Saturate = bool (*)(uint8_t* plane, int width, int height, int percent);
  // `width` x `lines` (or `height`) source samples, no padding.
  using Scale = bool (*)(const uint8_t* src, uint8_t* dst, int width, int lines, bool luma);
  using Down = bool (*)(const uint8_t* src, uint8_t* dst, int width, int height);

  FromI420 i420_to_yuy2;
  FromI420 i420_to_uyvy;
  FromI420 i420_to_rgb24;
  FromI420 i420_to_rgb32;
  ToI420 yv12_to_i420;
  ToI420 yuy2_to_i420;
  ToI420 uyvy_to_i420;
  ToI420 rgb24_to_i420;
  ToI420 rgb32_to_i420;
  Quantise quantise_luma;
  Saturate saturate;
  Scale upscale2_horizontal;
  Scale upscale2_vertical;
  Scale upscale15_horizontal;
  Scale upscale15_vertical;
  Down downscale2x2;
};

const ConverterRoutines& PlainConverterRoutines();
// The best vector table this processor runs.
const ConverterRoutines& FastConverterRoutines();
// One vector table, or null when this build or processor lacks it (for the equality tests).
enum class VectorLevel { kSse2, kAvx2 };
const ConverterRoutines* FastConverterRoutinesFor(VectorLevel level);

}  // namespace morvelta
