// Vector forms of the hot routines. Each gives the same bytes as its plain form (see
// converter_routines.h); the tests compare them on random frames. SSE2 forms run on every
// x86-64 processor, AVX2 forms where the processor has it; elsewhere the fast table is the plain
// one.

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "engine/media/video/convert/converter_routines.h"
#include "engine/media/video/convert/fast_quantiser.h"
#include "engine/media/video/convert/fast_rgb24.h"
#include "engine/media/video/convert/fast_rgb32_avx2.h"
#include "engine/media/video/convert/fast_upscale2.h"
#include "engine/media/video/convert/plain_lines.h"

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace morvelta {
namespace {

#if defined(__SSE2__)

using fast_routines::ChromaTerms;
using fast_routines::ChromaTermsOf;
using fast_routines::FourthByte;
using fast_routines::Rgb32Step32;
using fast_routines::Saturate16;

// Eight pixels of I420 to RGB32 per step. The plain formulas are evaluated exactly: pmaddwd
// forms the 32-bit sums of G and R, B fits 16 bits, and the saturating packs are the clamp.
void YuvLineToRgb32Sse2(const uint8_t* ys, const uint8_t* us, const uint8_t* vs, uint8_t* out,
                        int width) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i k37 = _mm_set1_epi16(37);
  const __m128i k274 = _mm_set1_epi16(274);
  const __m128i k128 = _mm_set1_epi16(128);
  // Each 32-bit lane holds two 16-bit factors: 296 in the low half meets Y and -100 in the high
  // half meets U, because the unpack of (y16, u16) puts Y first. Swapping the unpack arguments
  // would swap the factors.
  const __m128i y_u_for_g = _mm_set1_epi32((-100 << 16) | 296);
  // -208 V + 272 * 128 = -208 V + 34816.
  const __m128i v_1_for_g = _mm_set1_epi32((272 << 16) | (-208 & 0xFFFF));
  const __m128i y_v_for_r = _mm_set1_epi32((408 << 16) | 296);
  // -56832 does not fit a 16-bit lane, so it is added to the 32-bit sums after the multiply
  // instead of being paired with a constant as in G.
  const __m128i r_bias = _mm_set1_epi32(-56832);
  const __m128i alpha_mask = _mm_set1_epi32(static_cast<int>(0xFF000000u));

  // Rounds down to a multiple of 8: a width of 22 gives 16 pixels here and 6 for the plain line.
  const int vector_width = width & ~7;
  for (int i = 0; i < vector_width; i += 8) {
    const __m128i y16 =
        _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(ys + i)), zero);
    // Eight pixels need just four samples of each chroma plane. Copying exactly four bytes keeps
    // the last step from reading past the end of the chroma line, and memcpy allows any alignment.
    int32_t u4, v4;
    std::memcpy(&u4, us + i / 2, 4);
    std::memcpy(&v4, vs + i / 2, 4);
    __m128i u16 = _mm_unpacklo_epi8(_mm_cvtsi32_si128(u4), zero);
    __m128i v16 = _mm_unpacklo_epi8(_mm_cvtsi32_si128(v4), zero);
    u16 = _mm_unpacklo_epi16(u16, u16);  // each chroma sample serves two pixels
    v16 = _mm_unpacklo_epi16(v16, v16);

    // 37 * 255 = 9435 fits a lane, and the result stays within -274..530, so no step wraps. The
    // shift comes before the chroma is added, as in the plain formula.
    const __m128i b16 = _mm_sub_epi16(
        _mm_add_epi16(_mm_srli_epi16(_mm_mullo_epi16(y16, k37), 5), _mm_slli_epi16(u16, 1)), k274);

    // The sum runs from -43724 to 110296, beyond 16 bits, hence the two 32-bit halves. The
    // arithmetic shift rounds negative sums down, as >> does in the plain form.
    const __m128i g_lo =
        _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(y16, u16), y_u_for_g),
                                     _mm_madd_epi16(_mm_unpacklo_epi16(v16, k128), v_1_for_g)),
                       8);
    const __m128i g_hi =
        _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(y16, u16), y_u_for_g),
                                     _mm_madd_epi16(_mm_unpackhi_epi16(v16, k128), v_1_for_g)),
                       8);
    // After the shift G lies in -171..430, so this signed pack only narrows the lanes; the clamp
    // to 0..255 comes with the unsigned pack below.
    const __m128i g16 = _mm_packs_epi32(g_lo, g_hi);

    const __m128i r_lo = _mm_srai_epi32(
        _mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(y16, v16), y_v_for_r), r_bias), 8);
    const __m128i r_hi = _mm_srai_epi32(
        _mm_add_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(y16, v16), y_v_for_r), r_bias), 8);
    const __m128i r16 = _mm_packs_epi32(r_lo, r_hi);

    const __m128i b8 = _mm_packus_epi16(b16, b16);
    const __m128i g8 = _mm_packus_epi16(g16, g16);
    const __m128i r8 = _mm_packus_epi16(r16, r16);
    // Interleaving twice builds the pixels: B G pairs here, R 0 pairs next, and the 16-bit unpacks
    // join them to B G R 0.
    const __m128i bg = _mm_unpacklo_epi8(b8, g8);
    const __m128i r0 = _mm_unpacklo_epi8(r8, zero);
    __m128i* dst = reinterpret_cast<__m128i*>(out + 4 * i);
    // The fourth bytes already in the output must be read before the store. The new pixels have 0
    // there, so OR puts the old bytes back unchanged.
    const __m128i old_lo = _mm_and_si128(_mm_loadu_si128(dst), alpha_mask);
    const __m128i old_hi = _mm_and_si128(_mm_loadu_si128(dst + 1), alpha_mask);
    _mm_storeu_si128(dst, _mm_or_si128(_mm_unpacklo_epi16(bg, r0), old_lo));
    _mm_storeu_si128(dst + 1, _mm_or_si128(_mm_unpackhi_epi16(bg, r0), old_hi));
  }
  // One to seven pixels remain. vector_width is a multiple of 8, so half of it is the exact index
  // of the chroma sample where the rest starts.
  if (vector_width < width) {
    plain_routines::YuvLineToRgb32(ys + vector_width, us + vector_width / 2, vs + vector_width / 2,
                                   out + 4 * vector_width, width - vector_width);
  }
}

// Eight chroma samples as sixteen 16-bit values, each twice, in pixel order.
__attribute__((target("avx2"))) inline __m256i DoubledChroma(const uint8_t* chroma) {
  // Reads exactly eight chroma bytes, enough for sixteen pixels. Samples 0-3 doubled go to the low
  // half and 4-7 to the high half, which matches how the caller's luma lies in its register.
  const __m128i c16 = _mm_cvtepu8_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(chroma)));
  return _mm256_set_m128i(_mm_unpackhi_epi16(c16, c16), _mm_unpacklo_epi16(c16, c16));
}

// The SSE2 steps above on 16 pixels. 256-bit unpacks work within 128-bit halves, so the
// chroma is duplicated per half and the two output halves are put back in order at the end.
__attribute__((target("avx2"))) void YuvLineToRgb32Avx2(const uint8_t* ys, const uint8_t* us,
                                                        const uint8_t* vs, uint8_t* out,
                                                        int width) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i k37 = _mm256_set1_epi16(37);
  const __m256i k274 = _mm256_set1_epi16(274);
  const __m256i k128 = _mm256_set1_epi16(128);
  const __m256i y_u_for_g = _mm256_set1_epi32((-100 << 16) | 296);
  const __m256i v_1_for_g = _mm256_set1_epi32((272 << 16) | (-208 & 0xFFFF));
  const __m256i y_v_for_r = _mm256_set1_epi32((408 << 16) | 296);
  const __m256i r_bias = _mm256_set1_epi32(-56832);
  const __m256i alpha_mask = _mm256_set1_epi32(static_cast<int>(0xFF000000u));

  const int vector_width = width & ~15;
  for (int i = 0; i < vector_width; i += 16) {
    // This widening load crosses the halves, so pixels 0-7 fill the low one and 8-15 the high one.
    // The unpacks and packs below keep that split.
    const __m256i y16 =
        _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(ys + i)));
    const __m256i u16 = DoubledChroma(us + i / 2);
    const __m256i v16 = DoubledChroma(vs + i / 2);

    const __m256i b16 =
        _mm256_sub_epi16(_mm256_add_epi16(_mm256_srli_epi16(_mm256_mullo_epi16(y16, k37), 5),
                                          _mm256_slli_epi16(u16, 1)),
                         k274);
    const __m256i g_lo = _mm256_srai_epi32(
        _mm256_add_epi32(_mm256_madd_epi16(_mm256_unpacklo_epi16(y16, u16), y_u_for_g),
                         _mm256_madd_epi16(_mm256_unpacklo_epi16(v16, k128), v_1_for_g)),
        8);
    const __m256i g_hi = _mm256_srai_epi32(
        _mm256_add_epi32(_mm256_madd_epi16(_mm256_unpackhi_epi16(y16, u16), y_u_for_g),
                         _mm256_madd_epi16(_mm256_unpackhi_epi16(v16, k128), v_1_for_g)),
        8);
    // The pack undoes the unpack within each half: the low half holds pixels 0-3 of g_lo and 4-7
    // of g_hi, so g16 is again in pixel order.
    const __m256i g16 = _mm256_packs_epi32(g_lo, g_hi);
    const __m256i r_lo = _mm256_srai_epi32(
        _mm256_add_epi32(_mm256_madd_epi16(_mm256_unpacklo_epi16(y16, v16), y_v_for_r), r_bias), 8);
    const __m256i r_hi = _mm256_srai_epi32(
        _mm256_add_epi32(_mm256_madd_epi16(_mm256_unpackhi_epi16(y16, v16), y_v_for_r), r_bias), 8);
    const __m256i r16 = _mm256_packs_epi32(r_lo, r_hi);

    const __m256i bg =
        _mm256_unpacklo_epi8(_mm256_packus_epi16(b16, b16), _mm256_packus_epi16(g16, g16));
    const __m256i r0 = _mm256_unpacklo_epi8(_mm256_packus_epi16(r16, r16), zero);
    const __m256i quad_lo = _mm256_unpacklo_epi16(bg, r0);  // pixels 0-3 and 8-11
    const __m256i quad_hi = _mm256_unpackhi_epi16(bg, r0);  // pixels 4-7 and 12-15
    __m256i* dst = reinterpret_cast<__m256i*>(out + 4 * i);
    const __m256i old_first = _mm256_and_si256(_mm256_loadu_si256(dst), alpha_mask);
    const __m256i old_second = _mm256_and_si256(_mm256_loadu_si256(dst + 1), alpha_mask);
    // 0x20 joins the low halves, pixels 0-3 and 4-7; 0x31 joins the high halves, 8-11 and 12-15.
    // Without this, pixels 8-11 would be stored where 4-7 belong.
    _mm256_storeu_si256(
        dst, _mm256_or_si256(_mm256_permute2x128_si256(quad_lo, quad_hi, 0x20), old_first));
    _mm256_storeu_si256(
        dst + 1, _mm256_or_si256(_mm256_permute2x128_si256(quad_lo, quad_hi, 0x31), old_second));
  }
  // Up to 15 pixels go to the SSE2 line, which hands its own rest to the plain one: a width of 30
  // is done as 16 + 8 + 6.
  if (vector_width < width) {
    YuvLineToRgb32Sse2(ys + vector_width, us + vector_width / 2, vs + vector_width / 2,
                       out + 4 * vector_width, width - vector_width);
  }
}

// Two picture lines sharing one chroma line, 32 pixels per step: the chroma parts are worked
// out once for both lines. Pixels after the last full step take the line form.
__attribute__((target("avx2"))) void YuvBandToRgb32Avx2(const uint8_t* y0, const uint8_t* y1,
                                                        const uint8_t* us, const uint8_t* vs,
                                                        uint8_t* out0, uint8_t* out1, int width) {
  // A width of 62 gives one step of 32; the other 30 pixels of both lines go through the
  // single-line form, which works out their chroma once per line.
  const int vector_width = width & ~31;
  for (int i = 0; i < vector_width; i += 32) {
    const __m256i u =
        _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(us + i / 2)));
    const __m256i v =
        _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(vs + i / 2)));
    ChromaTerms first, second;
    ChromaTermsOf(u, v, first, second);
    // Both lines use the same terms, so y0 and y1 must be the two picture lines that belong to
    // this chroma line. kKept asks for the same treatment of the fourth byte as the line forms
    // give it.
    Rgb32Step32<FourthByte::kKept>(y0 + i, out0 + 4 * i, first, second);
    Rgb32Step32<FourthByte::kKept>(y1 + i, out1 + 4 * i, first, second);
  }
  if (vector_width < width) {
    const int rest = width - vector_width;
    const int half = vector_width / 2;
    YuvLineToRgb32Avx2(y0 + vector_width, us + half, vs + half, out0 + 4 * vector_width, rest);
    YuvLineToRgb32Avx2(y1 + vector_width, us + half, vs + half, out1 + 4 * vector_width, rest);
  }
}

// I420 to RGB32 by pairs of lines (each pair shares its chroma line); same checks and bytes as
// the plain form, whose bitmap line h - 1 - k holds picture line k.
bool I420ToRgb32Avx2(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dst, int width,
                     int height, int dst_stride) {
  // The side limits are tested before 4 * width is formed. An even height matters here beyond the
  // chroma: the loop takes lines in twos and would otherwise write a line in front of dst.
  if (!y || !u || !v || !dst || width <= 0 || height <= 0 || width > kMaxPictureSide ||
      height > kMaxPictureSide || width % 2 != 0 || height % 2 != 0 || dst_stride < 4 * width) {
    return false;
  }
  const int half = width / 2;
  for (int line = 0; line < height; line += 2) {
    const uint8_t* y0 = y + static_cast<ptrdiff_t>(line) * width;
    const ptrdiff_t chroma = static_cast<ptrdiff_t>(line / 2) * half;
    YuvBandToRgb32Avx2(y0, y0 + width, u + chroma, v + chroma,
                       dst + static_cast<ptrdiff_t>(height - 1 - line) * dst_stride,
                       dst + static_cast<ptrdiff_t>(height - 2 - line) * dst_stride, width);
  }
  return true;
}

// Saturation, 32 bytes per step. With d = c - 128 and f <= 512, pmulhrsw of d * 128 by f is
// (d * f * 128 + 2^14) >> 15 = (d * f + 128) >> 8 exactly, and the saturating pack is the clamp.
__attribute__((target("avx2"))) bool SaturateAvx2(uint8_t* plane, int width, int height,
                                                  int percent) {
  if (!plane || width <= 0 || height <= 0 || width > kMaxPictureSide || height > kMaxPictureSide) {
    return false;
  }
  // The factor is in 256ths, rounded down: 100 percent gives 256, which leaves samples unchanged,
  // and 150 gives 384.
  const int factor = std::clamp(percent, kMinSaturationPercent, kMaxSaturationPercent) * 256 / 100;
  // The plane has no padding between lines, so it is handled as one run of bytes and a vector may
  // span the end of a line.
  const ptrdiff_t count = static_cast<ptrdiff_t>(width) * height;
  const ptrdiff_t vector_count = count & ~ptrdiff_t{31};
  const __m256i zero = _mm256_setzero_si256();
  const __m256i f = _mm256_set1_epi16(static_cast<int16_t>(factor));
  for (ptrdiff_t i = 0; i < vector_count; i += 32) {
    __m256i* at = reinterpret_cast<__m256i*>(plane + i);
    const __m256i c = _mm256_loadu_si256(at);
    // The unpacks split each 128-bit half and the pack joins the same halves again, so the bytes
    // come back in order without a permute.
    _mm256_storeu_si256(at, _mm256_packus_epi16(Saturate16(_mm256_unpacklo_epi8(c, zero), f),
                                                Saturate16(_mm256_unpackhi_epi8(c, zero), f)));
  }
  if (vector_count < count) {
    // The last 1 to 31 bytes are passed as a plane one line high. The percentage is handed on, not
    // the factor, since the plain form clamps and converts it itself.
    return PlainConverterRoutines().saturate(plane + vector_count,
                                             static_cast<int>(count - vector_count), 1, percent);
  }
  return true;
}

// Runs a line kernel over the whole picture. The kernel is a template argument, so each instance
// has its call fixed at compile time and its address has the type of the table slot.
template <void (*kLine)(const uint8_t*, const uint8_t*, const uint8_t*, uint8_t*, int)>
bool I420ToRgb32Vector(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dst,
                       int width, int height, int dst_stride) {
  // Same checks and line order as the plain form.
  if (!y || !u || !v || !dst || width <= 0 || height <= 0 || width > kMaxPictureSide ||
      height > kMaxPictureSide || width % 2 != 0 || height % 2 != 0 || dst_stride < 4 * width) {
    return false;
  }
  const int half = width / 2;
  for (int line = 0; line < height; ++line) {
    const int src_line = height - 1 - line;
    kLine(y + static_cast<ptrdiff_t>(src_line) * width,
          u + static_cast<ptrdiff_t>(src_line / 2) * half,
          v + static_cast<ptrdiff_t>(src_line / 2) * half,
          dst + static_cast<ptrdiff_t>(line) * dst_stride, width);
  }
  return true;
}

#endif  // __SSE2__

}  // namespace

// Returns the table for exactly the level asked for, or null when the build or the processor can't
// run it, so callers must test the result. The tables are static and stay valid until the program
// ends.
const ConverterRoutines* FastConverterRoutinesFor(VectorLevel level) {
#if defined(__SSE2__)
  // Starts as a copy of the plain table, so slots not assigned here, such as saturate, keep their
  // plain routine.
  static const ConverterRoutines kSse2 = [] {
    ConverterRoutines table = PlainConverterRoutines();
    table.i420_to_rgb32 = I420ToRgb32Vector<YuvLineToRgb32Sse2>;
    table.rgb24_to_i420 = fast_routines::Rgb24ToI420Sse2;
    table.upscale2_horizontal = fast_routines::Upscale2HorizontalSse2;
    table.quantise_luma = fast_routines::QuantiseLumaSse2;
    return table;
  }();
  // Starts from the SSE2 table, so it must come after it. The luma quantiser is not replaced and
  // stays the SSE2 one.
  static const ConverterRoutines kAvx2 = [] {
    ConverterRoutines table = kSse2;
    table.i420_to_rgb32 = I420ToRgb32Avx2;
    table.saturate = SaturateAvx2;
    table.rgb24_to_i420 = fast_routines::Rgb24ToI420Avx2;
    table.upscale2_horizontal = fast_routines::Upscale2HorizontalAvx2;
    return table;
  }();
  if (level == VectorLevel::kSse2) return &kSse2;
  // Building the AVX2 table only stores addresses, which any processor can do. Calling its
  // routines is another matter, so it is handed out only after this test.
  if (level == VectorLevel::kAvx2 && __builtin_cpu_supports("avx2")) return &kAvx2;
#else
  (void)level;
#endif
  return nullptr;
}

// Gives the best table this processor can run. The choice is made once, on the first call, and
// later calls return the same table.
const ConverterRoutines& FastConverterRoutines() {
  static const ConverterRoutines* const kBest = [] {
    // The order is the preference: the first level that yields a table wins, so the wider vectors
    // must come first.
    for (VectorLevel level : {VectorLevel::kAvx2, VectorLevel::kSse2}) {
      if (const ConverterRoutines* table = FastConverterRoutinesFor(level)) return table;
    }
    // Taking the address is valid because the plain table is a static object, not a temporary.
    return &PlainConverterRoutines();
  }();
  return *kBest;
}

}  // namespace morvelta
