// RGB24 to I420 with vectors. Each step takes two bitmap lines of 16 (SSE2) or 32 (AVX2) pixels,
// splits the B, G, R triples into one register per colour and evaluates the plain formulas
// exactly: luma in 16-bit lanes (the sum stays below 65536, so a wrapping add and a logical shift
// give the same floor), chroma as 32-bit sums from pmaddwd, whose pairing of neighbouring lanes
// is the horizontal half of the 2x2 sum. Neither result ever leaves 0..255, so the packs are
// the clamp. Pixels after the last full step go through the same step from a zeroed copy.

#include "engine/media/video/convert/fast_rgb24.h"

#include <array>
#include <cstddef>
#include <cstring>

#include "engine/media/video/convert/converter_routines.h"

#if defined(__SSE2__)
#include <immintrin.h>

namespace morvelta::fast_routines {
namespace {

constexpr int kBytesPerPixel = 3;
constexpr int kSse2Pixels = 16;
constexpr int kAvx2Pixels = 32;

// ---- SSE2: 16 pixels per line and step. ----

// 48 bytes B, G, R, B, ... to 16 bytes of each colour. A perfect shuffle (byte k of the first
// 24 next to byte k of the last 24) moves byte p to 2p mod 47; four of them move byte 3i + c to
// 16c + i, which sorts the bytes by colour.
inline void SplitColoursSse2(const uint8_t* p, __m128i& b, __m128i& g, __m128i& r) {
  __m128i a0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  __m128i a1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
  __m128i a2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32));
  for (int round = 0; round < 4; ++round) {
    const __m128i n0 = _mm_unpacklo_epi8(a0, _mm_unpackhi_epi64(a1, a1));
    const __m128i n1 = _mm_unpacklo_epi8(_mm_unpackhi_epi64(a0, a0), a2);
    const __m128i n2 = _mm_unpacklo_epi8(a1, _mm_unpackhi_epi64(a2, a2));
    a0 = n0;
    a1 = n1;
    a2 = n2;
  }
  b = a0;
  g = a1;
  r = a2;
}

// (66 R + 130 G + 25 B + 128) >> 8, + 16, for eight 16-bit pixels.
inline __m128i Luma8Sse2(__m128i b, __m128i g, __m128i r) {
  const __m128i sum =
      _mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(r, _mm_set1_epi16(66)),
                                  _mm_mullo_epi16(g, _mm_set1_epi16(130))),
                    _mm_add_epi16(_mm_mullo_epi16(b, _mm_set1_epi16(25)), _mm_set1_epi16(128)));
  return _mm_add_epi16(_mm_srli_epi16(sum, 8), _mm_set1_epi16(16));
}

inline __m128i Luma16Sse2(__m128i b, __m128i g, __m128i r) {
  const __m128i zero = _mm_setzero_si128();
  return _mm_packus_epi16(
      Luma8Sse2(_mm_unpacklo_epi8(b, zero), _mm_unpacklo_epi8(g, zero), _mm_unpacklo_epi8(r, zero)),
      Luma8Sse2(_mm_unpackhi_epi8(b, zero), _mm_unpackhi_epi8(g, zero),
                _mm_unpackhi_epi8(r, zero)));
}

// Four chroma samples from eight column sums (two lines each) of B, G and R. The weights fill
// every 16-bit lane, so pmaddwd also adds the two columns of each sample.
inline __m128i Chroma4Sse2(__m128i sb, __m128i sg, __m128i sr, __m128i kb, __m128i kg, __m128i kr) {
  const __m128i sum = _mm_add_epi32(_mm_add_epi32(_mm_madd_epi16(sb, kb), _mm_madd_epi16(sg, kg)),
                                    _mm_add_epi32(_mm_madd_epi16(sr, kr), _mm_set1_epi32(131584)));
  return _mm_srai_epi32(sum, 10);
}

inline __m128i Weights(int weight) { return _mm_set1_epi16(static_cast<int16_t>(weight)); }

// Column sums of two lines, 16-bit: pixels 0-7 (`high` false) or 8-15.
inline __m128i ColumnSums(__m128i a, __m128i c, bool high) {
  const __m128i zero = _mm_setzero_si128();
  return high ? _mm_add_epi16(_mm_unpackhi_epi8(a, zero), _mm_unpackhi_epi8(c, zero))
              : _mm_add_epi16(_mm_unpacklo_epi8(a, zero), _mm_unpacklo_epi8(c, zero));
}

void PairStepSse2(const uint8_t* s0, const uint8_t* s1, uint8_t* y0, uint8_t* y1, uint8_t* u,
                  uint8_t* v) {
  __m128i b0, g0, r0, b1, g1, r1;
  SplitColoursSse2(s0, b0, g0, r0);
  SplitColoursSse2(s1, b1, g1, r1);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(y0), Luma16Sse2(b0, g0, r0));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(y1), Luma16Sse2(b1, g1, r1));

  const __m128i sb_lo = ColumnSums(b0, b1, false), sg_lo = ColumnSums(g0, g1, false),
                sr_lo = ColumnSums(r0, r1, false);
  const __m128i sb_hi = ColumnSums(b0, b1, true), sg_hi = ColumnSums(g0, g1, true),
                sr_hi = ColumnSums(r0, r1, true);
  const __m128i u16 =
      _mm_packs_epi32(Chroma4Sse2(sb_lo, sg_lo, sr_lo, Weights(113), Weights(-75), Weights(-38)),
                      Chroma4Sse2(sb_hi, sg_hi, sr_hi, Weights(113), Weights(-75), Weights(-38)));
  const __m128i v16 =
      _mm_packs_epi32(Chroma4Sse2(sb_lo, sg_lo, sr_lo, Weights(-18), Weights(-94), Weights(113)),
                      Chroma4Sse2(sb_hi, sg_hi, sr_hi, Weights(-18), Weights(-94), Weights(113)));
  const __m128i uv = _mm_packus_epi16(u16, v16);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(u), uv);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(v), _mm_unpackhi_epi64(uv, uv));
}

// Fewer than 16 pixels (an even count) through a copy padded with zeros.
void PairTailSse2(const uint8_t* s0, const uint8_t* s1, uint8_t* y0, uint8_t* y1, uint8_t* u,
                  uint8_t* v, int count) {
  std::array<uint8_t, kBytesPerPixel * kSse2Pixels> in0{}, in1{};
  std::array<uint8_t, kSse2Pixels> out_y0, out_y1;
  std::array<uint8_t, kSse2Pixels / 2> out_u, out_v;
  std::memcpy(in0.data(), s0, static_cast<size_t>(kBytesPerPixel * count));
  std::memcpy(in1.data(), s1, static_cast<size_t>(kBytesPerPixel * count));
  PairStepSse2(in0.data(), in1.data(), out_y0.data(), out_y1.data(), out_u.data(), out_v.data());
  std::memcpy(y0, out_y0.data(), static_cast<size_t>(count));
  std::memcpy(y1, out_y1.data(), static_cast<size_t>(count));
  std::memcpy(u, out_u.data(), static_cast<size_t>(count / 2));
  std::memcpy(v, out_v.data(), static_cast<size_t>(count / 2));
}

// Two bitmap lines of `width` (even) pixels to two luma lines and one chroma line of each plane.
void PairLineSse2(const uint8_t* s0, const uint8_t* s1, uint8_t* y0, uint8_t* y1, uint8_t* u,
                  uint8_t* v, int width) {
  const int vector_width = width & ~(kSse2Pixels - 1);
  for (int i = 0; i < vector_width; i += kSse2Pixels) {
    PairStepSse2(s0 + kBytesPerPixel * i, s1 + kBytesPerPixel * i, y0 + i, y1 + i, u + i / 2,
                 v + i / 2);
  }
  if (vector_width < width) {
    const int i = vector_width;
    PairTailSse2(s0 + kBytesPerPixel * i, s1 + kBytesPerPixel * i, y0 + i, y1 + i, u + i / 2,
                 v + i / 2, width - i);
  }
}

// ---- AVX2: 32 pixels per line and step, 16 in each 128-bit half. ----

// pshufb controls that take colour `colour` out of the `part`-th 16 bytes of a 48-byte group
// (0x80 zeroes a byte); the same in both halves.
constexpr std::array<uint8_t, 32> ColourControl(int part, int colour) {
  std::array<uint8_t, 32> control{};
  for (int i = 0; i < 16; ++i) {
    const int k = kBytesPerPixel * i + colour - 16 * part;
    control[i] = control[i + 16] = (k >= 0 && k < 16) ? static_cast<uint8_t>(k) : 0x80;
  }
  return control;
}

constexpr std::array<std::array<std::array<uint8_t, 32>, 3>, 3> kColourControls = {{
    {ColourControl(0, 0), ColourControl(1, 0), ColourControl(2, 0)},
    {ColourControl(0, 1), ColourControl(1, 1), ColourControl(2, 1)},
    {ColourControl(0, 2), ColourControl(1, 2), ColourControl(2, 2)},
}};

__attribute__((target("avx2"))) inline __m256i ColourControlAt(int colour, int part) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(kColourControls[colour][part].data()));
}

__attribute__((target("avx2"))) inline __m256i PickColour(__m256i t0, __m256i t1, __m256i t2,
                                                          int colour) {
  return _mm256_or_si256(_mm256_or_si256(_mm256_shuffle_epi8(t0, ColourControlAt(colour, 0)),
                                         _mm256_shuffle_epi8(t1, ColourControlAt(colour, 1))),
                         _mm256_shuffle_epi8(t2, ColourControlAt(colour, 2)));
}

// Bytes `offset`.. of two 48-byte groups, the second in the high half.
__attribute__((target("avx2"))) inline __m256i LoadGroupPair(const uint8_t* p, int offset) {
  return _mm256_inserti128_si256(
      _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + offset))),
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 48 + offset)), 1);
}

// 96 bytes to B, G, R of pixels 0-15 in the low half and 16-31 in the high half.
__attribute__((target("avx2"))) inline void SplitColoursAvx2(const uint8_t* p, __m256i& b,
                                                             __m256i& g, __m256i& r) {
  const __m256i t0 = LoadGroupPair(p, 0), t1 = LoadGroupPair(p, 16), t2 = LoadGroupPair(p, 32);
  b = PickColour(t0, t1, t2, 0);
  g = PickColour(t0, t1, t2, 1);
  r = PickColour(t0, t1, t2, 2);
}

__attribute__((target("avx2"))) inline __m256i Luma16Avx2(__m256i b, __m256i g, __m256i r) {
  const __m256i sum = _mm256_add_epi16(
      _mm256_add_epi16(_mm256_mullo_epi16(r, _mm256_set1_epi16(66)),
                       _mm256_mullo_epi16(g, _mm256_set1_epi16(130))),
      _mm256_add_epi16(_mm256_mullo_epi16(b, _mm256_set1_epi16(25)), _mm256_set1_epi16(128)));
  return _mm256_add_epi16(_mm256_srli_epi16(sum, 8), _mm256_set1_epi16(16));
}

// Unpacks and packs stay within halves, so the pixels come back in order.
__attribute__((target("avx2"))) inline __m256i Luma32Avx2(__m256i b, __m256i g, __m256i r) {
  const __m256i zero = _mm256_setzero_si256();
  return _mm256_packus_epi16(
      Luma16Avx2(_mm256_unpacklo_epi8(b, zero), _mm256_unpacklo_epi8(g, zero),
                 _mm256_unpacklo_epi8(r, zero)),
      Luma16Avx2(_mm256_unpackhi_epi8(b, zero), _mm256_unpackhi_epi8(g, zero),
                 _mm256_unpackhi_epi8(r, zero)));
}

__attribute__((target("avx2"))) inline __m256i Chroma8Avx2(__m256i sb, __m256i sg, __m256i sr,
                                                           int wb, int wg, int wr) {
  const __m256i sum = _mm256_add_epi32(
      _mm256_add_epi32(_mm256_madd_epi16(sb, _mm256_set1_epi16(static_cast<int16_t>(wb))),
                       _mm256_madd_epi16(sg, _mm256_set1_epi16(static_cast<int16_t>(wg)))),
      _mm256_add_epi32(_mm256_madd_epi16(sr, _mm256_set1_epi16(static_cast<int16_t>(wr))),
                       _mm256_set1_epi32(131584)));
  return _mm256_srai_epi32(sum, 10);
}

// Column sums of two lines, 16-bit: pixels 0-7 and 16-23 (`high` false) or 8-15 and 24-31.
__attribute__((target("avx2"))) inline __m256i ColumnSums(__m256i a, __m256i c, bool high) {
  const __m256i zero = _mm256_setzero_si256();
  return high ? _mm256_add_epi16(_mm256_unpackhi_epi8(a, zero), _mm256_unpackhi_epi8(c, zero))
              : _mm256_add_epi16(_mm256_unpacklo_epi8(a, zero), _mm256_unpacklo_epi8(c, zero));
}

__attribute__((target("avx2"))) void PairStepAvx2(const uint8_t* s0, const uint8_t* s1, uint8_t* y0,
                                                  uint8_t* y1, uint8_t* u, uint8_t* v) {
  __m256i b0, g0, r0, b1, g1, r1;
  SplitColoursAvx2(s0, b0, g0, r0);
  SplitColoursAvx2(s1, b1, g1, r1);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(y0), Luma32Avx2(b0, g0, r0));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(y1), Luma32Avx2(b1, g1, r1));

  // Chroma 0-3 and 8-11 from the low unpacks, 4-7 and 12-15 from the high ones.
  const __m256i sb_lo = ColumnSums(b0, b1, false), sg_lo = ColumnSums(g0, g1, false),
                sr_lo = ColumnSums(r0, r1, false);
  const __m256i sb_hi = ColumnSums(b0, b1, true), sg_hi = ColumnSums(g0, g1, true),
                sr_hi = ColumnSums(r0, r1, true);
  const __m256i u16 = _mm256_packs_epi32(Chroma8Avx2(sb_lo, sg_lo, sr_lo, 113, -75, -38),
                                         Chroma8Avx2(sb_hi, sg_hi, sr_hi, 113, -75, -38));
  const __m256i v16 = _mm256_packs_epi32(Chroma8Avx2(sb_lo, sg_lo, sr_lo, -18, -94, 113),
                                         Chroma8Avx2(sb_hi, sg_hi, sr_hi, -18, -94, 113));
  // U 0-7, V 0-7 | U 8-15, V 8-15, then the quarters reordered to U 0-15 | V 0-15.
  const __m256i uv = _mm256_permute4x64_epi64(_mm256_packus_epi16(u16, v16), 0xD8);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(u), _mm256_castsi256_si128(uv));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(v), _mm256_extracti128_si256(uv, 1));
}

__attribute__((target("avx2"))) void PairLineAvx2(const uint8_t* s0, const uint8_t* s1, uint8_t* y0,
                                                  uint8_t* y1, uint8_t* u, uint8_t* v, int width) {
  const int vector_width = width & ~(kAvx2Pixels - 1);
  for (int i = 0; i < vector_width; i += kAvx2Pixels) {
    PairStepAvx2(s0 + kBytesPerPixel * i, s1 + kBytesPerPixel * i, y0 + i, y1 + i, u + i / 2,
                 v + i / 2);
  }
  if (vector_width < width) {
    const int i = vector_width;
    PairLineSse2(s0 + kBytesPerPixel * i, s1 + kBytesPerPixel * i, y0 + i, y1 + i, u + i / 2,
                 v + i / 2, width - i);
  }
}

using PairLine = void (*)(const uint8_t*, const uint8_t*, uint8_t*, uint8_t*, uint8_t*, uint8_t*,
                          int);

template <PairLine kPairLine>
bool Rgb24ToI420Vector(const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v, int src_stride,
                       int height, int width) {
  // Same checks and line order as the plain form.
  if (!src || !y || !u || !v || width <= 0 || height <= 0 || width > kMaxPictureSide ||
      height > kMaxPictureSide || width % 2 != 0 || height % 2 != 0 ||
      src_stride < kBytesPerPixel * width || src_stride > 4 * kMaxPictureSide) {
    return false;
  }
  const int half = width / 2;
  for (int line = 0; line < height; line += 2) {
    const uint8_t* s0 = src + static_cast<ptrdiff_t>(line) * src_stride;
    const int y_line = height - 1 - line;
    uint8_t* y0 = y + static_cast<ptrdiff_t>(y_line) * width;
    const ptrdiff_t c_offset = static_cast<ptrdiff_t>(y_line / 2) * half;
    kPairLine(s0, s0 + src_stride, y0, y0 - width, u + c_offset, v + c_offset, width);
  }
  return true;
}

}  // namespace

bool Rgb24ToI420Sse2(const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v, int src_stride,
                     int height, int width) {
  return Rgb24ToI420Vector<PairLineSse2>(src, y, u, v, src_stride, height, width);
}

bool Rgb24ToI420Avx2(const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v, int src_stride,
                     int height, int width) {
  return Rgb24ToI420Vector<PairLineAvx2>(src, y, u, v, src_stride, height, width);
}

}  // namespace morvelta::fast_routines

#endif  // __SSE2__
