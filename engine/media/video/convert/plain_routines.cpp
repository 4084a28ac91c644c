// The reference forms of the converter's routines. They are written so that GCC vectorises them
// (no branches in inner loops, integer math, restrict pointers); edges of the filters are done
// apart from the loop bodies for that reason.

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "engine/media/video/convert/converter_routines.h"
#include "engine/media/video/convert/plain_lines.h"
#include "engine/media/video/convert/vector_clones.h"

namespace morvelta {
namespace plain_routines {
namespace {

inline int Clamp255(int x) { return std::min(std::max(x, 0), 255); }

// Callers test this before they multiply the width by a pixel size for the stride check, so those
// products are formed only from limited sides.
bool SizeOk(int width, int height) {
  return width > 0 && height > 0 && width <= kMaxPictureSide && height <= kMaxPictureSide;
}

// Filter coefficients of the fixed-ratio up-scalers.
struct Taps2 {
  // a weighs the two samples next to the new one, b the two beyond them. 2 * (a + b) must be 128,
  // the divisor of the filter, or flat areas would change brightness.
  int a, b;
};
constexpr Taps2 kLuma2 = {96, -32};
constexpr Taps2 kChroma2 = {72, -8};
struct Taps15 {
  // The four weights add up to 128 in both sets below: 61 + 121 - 30 - 24 and 43 + 100 - 10 - 5.
  int t, g, h, u;
};
constexpr Taps15 kLuma15 = {61, 121, -30, -24};
constexpr Taps15 kChroma15 = {43, 100, -10, -5};

// The sample halfway between x0 and x1; 64 is half the divisor. Luma 100, 100, 200, 200 gives (96
// * 300 - 32 * 300 + 64) >> 7 = 150. The negative taps can overshoot: 0, 255, 255, 0 gives 383,
// which the clamp brings to 255.
inline int Mid2(Taps2 k, int xm1, int x0, int x1, int x2) {
  return Clamp255((k.a * (x0 + x1) + k.b * (xm1 + x2) + 64) >> 7);
}
// The sample two thirds of the way from x0 to x1, so x1 has the largest weight, g. Luma 0, 0, 128,
// 128 gives (128 * (121 - 30) + 64) >> 7 = 91.
inline int First15(Taps15 k, int xm1, int x0, int x1, int x2) {
  return Clamp255((k.u * xm1 + k.t * x0 + k.g * x1 + k.h * x2 + 64) >> 7);
}
// The mirror image of First15: the sample one third of the way from x1 to x2, with the same
// weights in reverse order. x1 is again the nearest sample and gets g.
inline int Second15(Taps15 k, int x0, int x1, int x2, int x3) {
  return Clamp255((k.h * x0 + k.g * x1 + k.t * x2 + k.u * x3 + 64) >> 7);
}

}  // namespace

// ---- Slots 0 and 1: I420 to packed 4:2:2. ----

template <int kY0, int kU, int kY1, int kV>
KX_VECTOR_CLONES bool I420ToPacked422(const uint8_t* y, const uint8_t* u, const uint8_t* v,
                                      uint8_t* dst, int width, int height, int dst_stride) {
  // The template arguments are the byte positions of Y0, U, Y1 and V within four bytes, which hold
  // two pixels. Stride bytes beyond 2 * width are not written.
  if (!y || !u || !v || !dst || !SizeOk(width, height) || width % 4 != 0 || height % 2 != 0 ||
      dst_stride < 2 * width) {
    return false;
  }
  const int half = width / 2;
  for (int line = 0; line < height; ++line) {
    // The restrict pointers promise that the output overlaps none of the sources; converting in
    // place would break that. line / 2 gives two picture lines the same chroma line.
    const uint8_t* __restrict ys = y + static_cast<ptrdiff_t>(line) * width;
    const uint8_t* __restrict us = u + static_cast<ptrdiff_t>(line / 2) * half;
    const uint8_t* __restrict vs = v + static_cast<ptrdiff_t>(line / 2) * half;
    uint8_t* __restrict out = dst + static_cast<ptrdiff_t>(line) * dst_stride;
    for (int i = 0; i < half; ++i) {
      out[4 * i + kY0] = ys[2 * i];
      out[4 * i + kU] = us[i];
      out[4 * i + kY1] = ys[2 * i + 1];
      out[4 * i + kV] = vs[i];
    }
  }
  return true;
}

bool I420ToYuy2(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dst, int width,
                int height, int dst_stride) {
  return I420ToPacked422<0, 1, 2, 3>(y, u, v, dst, width, height, dst_stride);
}

bool I420ToUyvy(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dst, int width,
                int height, int dst_stride) {
  // Positions 1, 0, 3, 2 put U in byte 0, Y0 in byte 1, V in byte 2 and Y1 in byte 3.
  return I420ToPacked422<1, 0, 3, 2>(y, u, v, dst, width, height, dst_stride);
}

// ---- Slots 2 and 3: I420 to a bottom-up RGB bitmap. ----

// One line of RGB24.
KX_VECTOR_CLONES void YuvLineToRgb24(const uint8_t* __restrict ys, const uint8_t* __restrict us,
                                     const uint8_t* __restrict vs, uint8_t* __restrict out,
                                     int width) {
  for (int i = 0; i < width; ++i) {
    // i / 2 gives two neighbouring pixels the same chroma, so a caller that starts inside a line
    // must start at an even pixel.
    const int yv = ys[i], uv = us[i / 2], vv = vs[i / 2];
    // Y = 16 with U = V = 128 gives 18 + 256 - 274 = 0, and 128 >> 8 = 0 for G and R. Y = 235
    // gives 253 in all three. B drops its fraction before the chroma is added; a vector form must
    // give the same rounding.
    out[3 * i] = static_cast<uint8_t>(Clamp255(((37 * yv) >> 5) + 2 * uv - 274));
    out[3 * i + 1] = static_cast<uint8_t>(Clamp255((296 * yv - 100 * uv - 208 * vv + 34816) >> 8));
    out[3 * i + 2] = static_cast<uint8_t>(Clamp255((296 * yv + 408 * vv - 56832) >> 8));
  }
}

// One line of RGB32; the fourth byte of each pixel is kept as it was.
KX_VECTOR_CLONES void YuvLineToRgb32(const uint8_t* __restrict ys, const uint8_t* __restrict us,
                                     const uint8_t* __restrict vs, uint8_t* __restrict out,
                                     int width) {
  for (int i = 0; i < width; ++i) {
    const int yv = ys[i], uv = us[i / 2], vv = vs[i / 2];
    const uint32_t b = static_cast<uint32_t>(Clamp255(((37 * yv) >> 5) + 2 * uv - 274));
    const uint32_t g =
        static_cast<uint32_t>(Clamp255((296 * yv - 100 * uv - 208 * vv + 34816) >> 8));
    const uint32_t r = static_cast<uint32_t>(Clamp255((296 * yv + 408 * vv - 56832) >> 8));
    uint32_t pixel;
    // The old pixel is read for its fourth byte, so the output buffer is an input too. memcpy
    // works at any alignment, and on a little-endian processor the top byte of the value is the
    // fourth in memory.
    std::memcpy(&pixel, out + 4 * i, 4);
    pixel = (pixel & 0xFF000000u) | r << 16 | g << 8 | b;
    std::memcpy(out + 4 * i, &pixel, 4);
  }
}

// Shared body of both RGB forms. The pixel size sets the smallest stride and picks the line
// kernel; bytes between the end of a line and the stride are left alone.
template <int kBytesPerPixel>
bool I420ToRgb(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dst, int width,
               int height, int dst_stride) {
  if (!y || !u || !v || !dst || !SizeOk(width, height) || width % 2 != 0 || height % 2 != 0 ||
      dst_stride < kBytesPerPixel * width) {
    return false;
  }
  const int half = width / 2;
  // The last picture line becomes the first bitmap line.
  for (int line = 0; line < height; ++line) {
    const int src_line = height - 1 - line;
    const uint8_t* ys = y + static_cast<ptrdiff_t>(src_line) * width;
    const uint8_t* us = u + static_cast<ptrdiff_t>(src_line / 2) * half;
    const uint8_t* vs = v + static_cast<ptrdiff_t>(src_line / 2) * half;
    uint8_t* out = dst + static_cast<ptrdiff_t>(line) * dst_stride;
    if constexpr (kBytesPerPixel == 3) {
      YuvLineToRgb24(ys, us, vs, out, width);
    } else {
      YuvLineToRgb32(ys, us, vs, out, width);
    }
  }
  return true;
}

bool I420ToRgb24(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dst, int width,
                 int height, int dst_stride) {
  return I420ToRgb<3>(y, u, v, dst, width, height, dst_stride);
}

bool I420ToRgb32(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dst, int width,
                 int height, int dst_stride) {
  return I420ToRgb<4>(y, u, v, dst, width, height, dst_stride);
}

// ---- Slot 4: YV12 to I420. ----

// The source holds Y (height lines of `src_stride`), then V, then U (height/2 lines of
// src_stride/2 each).
bool Yv12ToI420(const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v, int src_stride, int height,
                int width) {
  // The stride must be even because the chroma lines use exactly half of it. Height comes before
  // width in the parameters here and in the other routines that produce I420.
  if (!src || !y || !u || !v || !SizeOk(width, height) || width % 2 != 0 || height % 2 != 0 ||
      src_stride < width || src_stride % 2 != 0 || src_stride > 4 * kMaxPictureSide) {
    return false;
  }
  const int half_w = width / 2, half_h = height / 2, half_stride = src_stride / 2;
  for (int line = 0; line < height; ++line) {
    // Only width bytes of each source line are copied, so the padding is dropped and the output
    // planes are packed tight.
    std::memcpy(y + static_cast<ptrdiff_t>(line) * width,
                src + static_cast<ptrdiff_t>(line) * src_stride, width);
  }
  // The planes follow each other with their padding. For a stride of 8 and a height of 4, V starts
  // at byte 32 and U at 32 + 2 * 4 = 40. Exchanging the two would swap the colours.
  const uint8_t* first = src + static_cast<ptrdiff_t>(height) * src_stride;
  const uint8_t* second = first + static_cast<ptrdiff_t>(half_h) * half_stride;
  for (int line = 0; line < half_h; ++line) {
    std::memcpy(v + static_cast<ptrdiff_t>(line) * half_w,
                first + static_cast<ptrdiff_t>(line) * half_stride, half_w);
    std::memcpy(u + static_cast<ptrdiff_t>(line) * half_w,
                second + static_cast<ptrdiff_t>(line) * half_stride, half_w);
  }
  return true;
}

// ---- Slots 5 and 6: packed 4:2:2 to I420. ----

template <int kY0, int kU, int kY1, int kV>
KX_VECTOR_CLONES void Packed422PairToI420(const uint8_t* __restrict s0,
                                          const uint8_t* __restrict s1, uint8_t* __restrict y0,
                                          uint8_t* __restrict y1, uint8_t* __restrict u,
                                          uint8_t* __restrict v, int half) {
  // Two source lines keep all their luma but share one chroma line, the average of both rounded
  // down: 101 and 102 give 101.
  for (int i = 0; i < half; ++i) {
    y0[2 * i] = s0[4 * i + kY0];
    y0[2 * i + 1] = s0[4 * i + kY1];
    y1[2 * i] = s1[4 * i + kY0];
    y1[2 * i + 1] = s1[4 * i + kY1];
    u[i] = static_cast<uint8_t>((s0[4 * i + kU] + s1[4 * i + kU]) >> 1);
    v[i] = static_cast<uint8_t>((s0[4 * i + kV] + s1[4 * i + kV]) >> 1);
  }
}

// Walks the picture in pairs of lines. The even height guarantees that the second line of the last
// pair exists.
template <int kY0, int kU, int kY1, int kV>
bool Packed422ToI420(const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v, int src_stride,
                     int height, int width) {
  if (!src || !y || !u || !v || !SizeOk(width, height) || width % 2 != 0 || height % 2 != 0 ||
      src_stride % 4 != 0 || src_stride < 2 * width || src_stride > 4 * kMaxPictureSide) {
    return false;
  }
  const int half = width / 2;
  for (int line = 0; line < height; line += 2) {
    const uint8_t* s0 = src + static_cast<ptrdiff_t>(line) * src_stride;
    uint8_t* y0 = y + static_cast<ptrdiff_t>(line) * width;
    Packed422PairToI420<kY0, kU, kY1, kV>(s0, s0 + src_stride, y0, y0 + width,
                                          u + static_cast<ptrdiff_t>(line / 2) * half,
                                          v + static_cast<ptrdiff_t>(line / 2) * half, half);
  }
  return true;
}

bool Yuy2ToI420(const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v, int src_stride, int height,
                int width) {
  return Packed422ToI420<0, 1, 2, 3>(src, y, u, v, src_stride, height, width);
}

bool UyvyToI420(const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v, int src_stride, int height,
                int width) {
  return Packed422ToI420<1, 0, 3, 2>(src, y, u, v, src_stride, height, width);
}

// ---- Slots 7 and 8: bottom-up RGB to I420. ----

template <int kBpp>
KX_VECTOR_CLONES void RgbLineToLuma(const uint8_t* __restrict s, uint8_t* __restrict y, int width) {
  for (int i = 0; i < width; ++i) {
    // The bytes of a pixel are in the order B, G, R; with four bytes per pixel the last one is
    // ignored.
    const int b = s[kBpp * i], g = s[kBpp * i + 1], r = s[kBpp * i + 2];
    // Black gives 16 and white gives (221 * 255 + 128 >> 8) + 16 = 236, so the result already lies
    // within 16..236.
    y[i] = static_cast<uint8_t>(Clamp255(((66 * r + 130 * g + 25 * b + 128) >> 8) + 16));
  }
}

// One chroma sample for each 2 x 2 block. The four pixels are summed first and divided once at the
// end, so only one rounding takes place.
template <int kBpp>
KX_VECTOR_CLONES void RgbPairToChroma(const uint8_t* __restrict s0, const uint8_t* __restrict s1,
                                      uint8_t* __restrict u, uint8_t* __restrict v, int half) {
  for (int i = 0; i < half; ++i) {
    // Byte offset of the block's left pixel; o + kBpp is its right neighbour. s0 and s1 are the
    // two lines of the pair.
    const int o = 2 * kBpp * i;
    const int sb = s0[o] + s0[o + kBpp] + s1[o] + s1[o + kBpp];
    const int sg = s0[o + 1] + s0[o + kBpp + 1] + s1[o + 1] + s1[o + kBpp + 1];
    const int sr = s0[o + 2] + s0[o + kBpp + 2] + s1[o + 2] + s1[o + kBpp + 2];
    // The shift by 10 divides by 256 for the weights and by 4 for the pixels. 131584 is 128 * 1024
    // for the chroma midpoint plus 512 for rounding. The U weights cancel for grey, giving 128;
    // pure blue gives (113 * 1020 + 131584) >> 10 = 241.
    u[i] = static_cast<uint8_t>(Clamp255((113 * sb - 75 * sg - 38 * sr + 131584) >> 10));
    v[i] = static_cast<uint8_t>(Clamp255((113 * sr - 94 * sg - 18 * sb + 131584) >> 10));
  }
}

template <int kBpp>
bool RgbToI420(const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v, int src_stride, int height,
               int width) {
  if (!src || !y || !u || !v || !SizeOk(width, height) || width % 2 != 0 || height % 2 != 0 ||
      src_stride < kBpp * width || src_stride > 4 * kMaxPictureSide) {
    return false;
  }
  const int half = width / 2;
  // Bitmap line 0 is the picture's last line.
  for (int line = 0; line < height; line += 2) {
    const uint8_t* s0 = src + static_cast<ptrdiff_t>(line) * src_stride;
    const uint8_t* s1 = s0 + src_stride;
    const int y_line = height - 1 - line;
    RgbLineToLuma<kBpp>(s0, y + static_cast<ptrdiff_t>(y_line) * width, width);
    RgbLineToLuma<kBpp>(s1, y + static_cast<ptrdiff_t>(y_line - 1) * width, width);
    const ptrdiff_t c_offset = static_cast<ptrdiff_t>(y_line / 2) * half;
    RgbPairToChroma<kBpp>(s0, s1, u + c_offset, v + c_offset, half);
  }
  return true;
}

bool Rgb24ToI420(const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v, int src_stride, int height,
                 int width) {
  return RgbToI420<3>(src, y, u, v, src_stride, height, width);
}

bool Rgb32ToI420(const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v, int src_stride, int height,
                 int width) {
  return RgbToI420<4>(src, y, u, v, src_stride, height, width);
}

// ---- Slot 9: luma quantiser. ----

bool QuantiseLuma(uint8_t* plane, int bytes_per_line, int lines, int level, QuantiserCarry& carry) {
  // Clears low bits of the luma and carries what was cut into the next group. carry is read and
  // updated, so it links groups, lines and successive calls; groups must be handled in this order
  // to get the same bytes.
  if (!plane || bytes_per_line <= 0 || lines <= 0 || bytes_per_line > 4 * kMaxPictureSide ||
      lines > kMaxPictureSide) {
    return false;
  }
  // Sums below the threshold mark a dark group, which loses one bit less. The 0 for level 0 can't
  // be undercut, so the shift below never becomes negative.
  static constexpr int kThresholds[3] = {0, 448, 568};
  level = std::clamp(level, 0, 2);
  // Bytes after the last whole group of a line are neither changed nor counted in the carry.
  const int groups = bytes_per_line / kQuantiserGroupBytes;
  for (int line = 0; line < lines; ++line) {
    uint8_t* row = plane + static_cast<ptrdiff_t>(line) * bytes_per_line;
    for (int group = 0; group < groups; ++group) {
      uint8_t* bytes = row + group * kQuantiserGroupBytes;
      // The sum uses the bytes as they came, before any carry is added, so the dark test doesn't
      // depend on earlier groups.
      int sum = 0;
      for (int k = 0; k < kQuantiserGroupBytes; ++k) sum += bytes[k];
      const int shift = level - (sum < kThresholds[level] ? 1 : 0);
      for (int k = 0; k < kQuantiserGroupBytes; ++k) {
        // The carry at position k goes to the same position in the next group. The clamp must come
        // before the split, or a value above 255 would wrap when stored.
        const int value = Clamp255(bytes[k] + carry[k]);
        // Odd positions lose one bit more than even ones, at level 0 too.
        const int bits = shift + (k & 1);
        const int mask = (1 << bits) - 1;
        // With 2 bits, byte 103 and carry 2 make 105: 104 is stored and 1 carried on. With 0 bits
        // the mask is 0, so the value stays whole and the carry becomes 0.
        bytes[k] = static_cast<uint8_t>(value & ~mask);
        carry[k] = value & mask;
      }
    }
  }
  return true;
}

// ---- Slot 10: saturation. ----

KX_VECTOR_CLONES bool Saturate(uint8_t* plane, int width, int height, int percent) {
  if (!plane || !SizeOk(width, height)) return false;
  // The percentage is clamped before it is scaled, so extreme arguments can't overflow the
  // product.
  const int factor = std::clamp(percent, kMinSaturationPercent, kMaxSaturationPercent) * 256 / 100;
  uint8_t* __restrict p = plane;
  const ptrdiff_t count = static_cast<ptrdiff_t>(width) * height;
  for (ptrdiff_t i = 0; i < count; ++i) {
    // Scales the distance from the neutral value 128. With factor 384, 200 becomes ((72 * 384 +
    // 128) >> 8) + 128 = 236, while 20 would become -34 and is clamped to 0. 128 stays 128 at any
    // factor.
    p[i] = static_cast<uint8_t>(Clamp255((((p[i] - 128) * factor + 128) >> 8) + 128));
  }
  return true;
}

// ---- Slots 11-14: fixed-ratio up-scalers. ----

KX_VECTOR_CLONES void Upscale2Line(const uint8_t* __restrict x, uint8_t* __restrict out, int width,
                                   Taps2 k) {
  // Repeats the end samples outside the line. Only the edges use it, so the main loop has plain
  // indices and no clamping.
  auto at = [&](int i) -> int { return x[std::clamp(i, 0, width - 1)]; };
  auto edge = [&](int i) {
    out[2 * i] = x[i];
    out[2 * i + 1] = static_cast<uint8_t>(Mid2(k, at(i - 1), at(i), at(i + 1), at(i + 2)));
  };
  // Short lines are done wholly with clamped reads. A width of 1 must not go on: edge(width - 2)
  // would be edge(-1) and write in front of the output.
  if (width < 4) {
    for (int i = 0; i < width; ++i) edge(i);
    return;
  }
  edge(0);
  // Reads x[i - 1] to x[i + 2], so i may run from 1 to width - 3. The first sample and the last
  // two need repeated neighbours and are done by edge.
  for (int i = 1; i < width - 2; ++i) {
    out[2 * i] = x[i];
    out[2 * i + 1] = static_cast<uint8_t>(Mid2(k, x[i - 1], x[i], x[i + 1], x[i + 2]));
  }
  edge(width - 2);
  edge(width - 1);
}

bool Upscale2Horizontal(const uint8_t* src, uint8_t* dst, int width, int lines, bool luma) {
  if (!src || !dst || !SizeOk(width, lines)) return false;
  const Taps2 k = luma ? kLuma2 : kChroma2;
  for (int line = 0; line < lines; ++line) {
    // Output lines are twice as wide and follow each other without padding.
    Upscale2Line(src + static_cast<ptrdiff_t>(line) * width,
                 dst + static_cast<ptrdiff_t>(line) * 2 * width, width, k);
  }
  return true;
}

// The same filter applied down the columns: the four pointers are four source rows, and near the
// top or bottom some may be the same row. Reading one row through several restrict pointers is
// fine as long as out overlaps none.
KX_VECTOR_CLONES void Mid2Rows(const uint8_t* __restrict rm1, const uint8_t* __restrict r0,
                               const uint8_t* __restrict r1, const uint8_t* __restrict r2,
                               uint8_t* __restrict out, int width, Taps2 k) {
  for (int i = 0; i < width; ++i) {
    out[i] = static_cast<uint8_t>(Mid2(k, rm1[i], r0[i], r1[i], r2[i]));
  }
}

bool Upscale2Vertical(const uint8_t* src, uint8_t* dst, int width, int height, bool luma) {
  if (!src || !dst || !SizeOk(width, height)) return false;
  const Taps2 k = luma ? kLuma2 : kChroma2;
  auto row = [&](int i) {
    return src + static_cast<ptrdiff_t>(std::clamp(i, 0, height - 1)) * width;
  };
  // Source row i becomes output row 2i unchanged, and row 2i + 1 is filtered between it and the
  // next. The last filtered row uses the final source row for all rows past the end.
  for (int i = 0; i < height; ++i) {
    uint8_t* out = dst + static_cast<ptrdiff_t>(2 * i) * width;
    std::memcpy(out, row(i), width);
    Mid2Rows(row(i - 1), row(i), row(i + 1), row(i + 2), out + width, width, k);
  }
  return true;
}

KX_VECTOR_CLONES void Upscale15Line(const uint8_t* __restrict x, uint8_t* __restrict out, int width,
                                    Taps15 k) {
  auto at = [&](int i) -> int { return x[std::clamp(i, 0, width - 1)]; };
  // Turns samples 2p and 2p + 1 into three: a copy of the first, then one at 2/3 and one at 4/3 of
  // a sample after it. The second source sample is not copied, it only feeds the filters.
  auto edge = [&](int p) {
    const int i = 2 * p;
    out[3 * p] = x[i];
    out[3 * p + 1] = static_cast<uint8_t>(First15(k, at(i - 1), at(i), at(i + 1), at(i + 2)));
    out[3 * p + 2] = static_cast<uint8_t>(Second15(k, at(i), at(i + 1), at(i + 2), at(i + 3)));
  };
  const int pairs = width / 2;
  // With fewer than three pairs there is no pair whose neighbours all lie inside the line.
  if (pairs < 3) {
    for (int p = 0; p < pairs; ++p) edge(p);
    return;
  }
  edge(0);
  // Reads x[2p - 1] to x[2p + 3]. For the last p here, pairs - 2, that ends at x[2 * pairs - 1],
  // the last sample of an even width.
  for (int p = 1; p < pairs - 1; ++p) {
    const int i = 2 * p;
    out[3 * p] = x[i];
    out[3 * p + 1] = static_cast<uint8_t>(First15(k, x[i - 1], x[i], x[i + 1], x[i + 2]));
    out[3 * p + 2] = static_cast<uint8_t>(Second15(k, x[i], x[i + 1], x[i + 2], x[i + 3]));
  }
  edge(pairs - 1);
}

bool Upscale15Horizontal(const uint8_t* src, uint8_t* dst, int width, int lines, bool luma) {
  // An odd width is refused because samples are used in pairs and the last one would have no
  // partner.
  if (!src || !dst || !SizeOk(width, lines) || width % 2 != 0) return false;
  const Taps15 k = luma ? kLuma15 : kChroma15;
  // Dividing first is exact for an even width: 640 gives 960.
  const int out_width = width / 2 * 3;
  for (int line = 0; line < lines; ++line) {
    Upscale15Line(src + static_cast<ptrdiff_t>(line) * width,
                  dst + static_cast<ptrdiff_t>(line) * out_width, width, k);
  }
  return true;
}

KX_VECTOR_CLONES void First15Rows(const uint8_t* __restrict rm1, const uint8_t* __restrict r0,
                                  const uint8_t* __restrict r1, const uint8_t* __restrict r2,
                                  uint8_t* __restrict out, int width, Taps15 k) {
  for (int i = 0; i < width; ++i) {
    out[i] = static_cast<uint8_t>(First15(k, rm1[i], r0[i], r1[i], r2[i]));
  }
}

KX_VECTOR_CLONES void Second15Rows(const uint8_t* __restrict r0, const uint8_t* __restrict r1,
                                   const uint8_t* __restrict r2, const uint8_t* __restrict r3,
                                   uint8_t* __restrict out, int width, Taps15 k) {
  for (int i = 0; i < width; ++i) {
    out[i] = static_cast<uint8_t>(Second15(k, r0[i], r1[i], r2[i], r3[i]));
  }
}

bool Upscale15Vertical(const uint8_t* src, uint8_t* dst, int width, int height, bool luma) {
  if (!src || !dst || !SizeOk(width, height) || height % 2 != 0) return false;
  const Taps15 k = luma ? kLuma15 : kChroma15;
  auto row = [&](int i) {
    return src + static_cast<ptrdiff_t>(std::clamp(i, 0, height - 1)) * width;
  };
  // Every two source rows give three output rows. With a height of 4, p = 1 writes rows 3 to 5 and
  // asks for source rows 1 to 5, where 4 and 5 are clamped to row 3.
  for (int p = 0; p < height / 2; ++p) {
    const int i = 2 * p;
    uint8_t* out = dst + static_cast<ptrdiff_t>(3 * p) * width;
    std::memcpy(out, row(i), width);
    First15Rows(row(i - 1), row(i), row(i + 1), row(i + 2), out + width, width, k);
    Second15Rows(row(i), row(i + 1), row(i + 2), row(i + 3), out + 2 * width, width, k);
  }
  return true;
}

// ---- Slot 15: 2x2 down. ----

KX_VECTOR_CLONES void DownPair(const uint8_t* __restrict s0, const uint8_t* __restrict s1,
                               uint8_t* __restrict out, int half) {
  for (int i = 0; i < half; ++i) {
    // The 2 rounds to nearest: 1, 1, 2, 2 gives (6 + 2) >> 2 = 2. Four times 255 gives 255, so no
    // clamp is needed.
    out[i] = static_cast<uint8_t>((s0[2 * i] + s0[2 * i + 1] + s1[2 * i] + s1[2 * i + 1] + 2) >> 2);
  }
}

// Halves one plane in both directions. Source and output lines are packed without padding, so
// there is no stride argument.
bool Downscale2x2(const uint8_t* src, uint8_t* dst, int width, int height) {
  if (!src || !dst || !SizeOk(width, height) || width % 2 != 0 || height % 2 != 0) return false;
  const int half = width / 2;
  for (int line = 0; line < height; line += 2) {
    const uint8_t* s0 = src + static_cast<ptrdiff_t>(line) * width;
    DownPair(s0, s0 + width, dst + static_cast<ptrdiff_t>(line / 2) * half, half);
  }
  return true;
}

}  // namespace plain_routines

const ConverterRoutines& PlainConverterRoutines() {
  using namespace plain_routines;
  // The entries are matched to the fields by position alone. Several neighbours have the same
  // signature, such as the first four, so a wrong order would compile and convert to the wrong
  // format.
  static constexpr ConverterRoutines kTable = {
      I420ToYuy2,       I420ToUyvy,          I420ToRgb24,       I420ToRgb32,
      Yv12ToI420,       Yuy2ToI420,          UyvyToI420,        Rgb24ToI420,
      Rgb32ToI420,      QuantiseLuma,        Saturate,          Upscale2Horizontal,
      Upscale2Vertical, Upscale15Horizontal, Upscale15Vertical, Downscale2x2,
  };
  return kTable;
}

}  // namespace morvelta
