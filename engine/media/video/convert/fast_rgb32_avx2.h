#pragma once

// The AVX2 steps of I420 to RGB32 and of the saturation that more than one fast routine uses.
// They evaluate the plain formulas exactly (see converter_routines.h). Only for functions that
// themselves run with AVX2.

#include <cstdint>

#if defined(__SSE2__)
#include <immintrin.h>

namespace morvelta::fast_routines {

// A multiplier the compiler cannot see: one vpmullw is cheaper than the shifts and adds it would
// make of a known constant.
__attribute__((target("avx2"), always_inline)) inline __m256i Multiplier(int16_t value) {
  __m256i m = _mm256_set1_epi16(value);
  asm("" : "+x"(m));
  return m;
}

// The chroma parts of the three colour formulas, each sample's value in two neighbouring 16-bit
// lanes (one per pixel). The plain formulas divide exactly into 16-bit sums: with C = -100U -
// 208V + 34816 (a multiple of 4) and D = 408V - 56832 (a multiple of 8),
//   B = (37Y >> 5) + 2U - 274 = (37Y + 64U - 8768) >> 5,
//   G = (296Y + C) >> 8 = (74Y + C / 4) >> 6,
//   R = (296Y + D) >> 8 = (37Y + D / 8) >> 5,
// floors of the same quotients, and every sum lies within -18224..27574.
struct ChromaTerms {
  __m256i b;  // 64U - 8768
  __m256i g;  // C / 4 = 8704 - 25U - 52V
  __m256i r;  // D / 8 = 51V - 7104
};

// The terms of 16 chroma samples (16-bit lanes, 0..255) for the 32 pixels they serve: `first`
// for pixels 0-7 and 16-23, `second` for 8-15 and 24-31, the order in which 256-bit unpacks of
// the 32 luma bytes come out within their 128-bit halves.
__attribute__((target("avx2"), always_inline)) inline void ChromaTermsOf(__m256i u, __m256i v,
                                                                         ChromaTerms& first,
                                                                         ChromaTerms& second) {
  const __m256i b = _mm256_sub_epi16(_mm256_slli_epi16(u, 6), _mm256_set1_epi16(8768));
  const __m256i g = _mm256_sub_epi16(
      _mm256_sub_epi16(_mm256_set1_epi16(8704), _mm256_mullo_epi16(u, Multiplier(25))),
      _mm256_mullo_epi16(v, Multiplier(52)));
  const __m256i r =
      _mm256_sub_epi16(_mm256_mullo_epi16(v, Multiplier(51)), _mm256_set1_epi16(7104));
  // Samples 0-3 and 8-11 doubled serve pixels 0-7 and 16-23; 4-7 and 12-15 the others.
  first = {_mm256_unpacklo_epi16(b, b), _mm256_unpacklo_epi16(g, g), _mm256_unpacklo_epi16(r, r)};
  second = {_mm256_unpackhi_epi16(b, b), _mm256_unpackhi_epi16(g, g), _mm256_unpackhi_epi16(r, r)};
}

// B, G and R of 16 pixels (16-bit lanes, not yet clamped) from their luma and chroma parts.
__attribute__((target("avx2"), always_inline)) inline void Colours16(__m256i y,
                                                                     const ChromaTerms& t,
                                                                     __m256i& b, __m256i& g,
                                                                     __m256i& r) {
  const __m256i y37 = _mm256_mullo_epi16(y, Multiplier(37));
  b = _mm256_srai_epi16(_mm256_add_epi16(y37, t.b), 5);
  g = _mm256_srai_epi16(_mm256_add_epi16(_mm256_add_epi16(y37, y37), t.g), 6);
  r = _mm256_srai_epi16(_mm256_add_epi16(y37, t.r), 5);
}

// What happens to each pixel's fourth byte.
enum class FourthByte { kKept, kZero };

// 32 pixels of one line into `out`; `first` and `second` as ChromaTermsOf gives them.
template <FourthByte kFourth>
__attribute__((target("avx2"), always_inline)) inline void Rgb32Step32(const uint8_t* ys,
                                                                       uint8_t* out,
                                                                       const ChromaTerms& first,
                                                                       const ChromaTerms& second) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i y8 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(ys));
  __m256i b0, g0, r0, b1, g1, r1;
  Colours16(_mm256_unpacklo_epi8(y8, zero), first, b0, g0, r0);
  Colours16(_mm256_unpackhi_epi8(y8, zero), second, b1, g1, r1);
  // The saturating packs are the clamp and put the pixels back in order within each half.
  const __m256i b8 = _mm256_packus_epi16(b0, b1);
  const __m256i g8 = _mm256_packus_epi16(g0, g1);
  const __m256i r8 = _mm256_packus_epi16(r0, r1);
  const __m256i bg_first = _mm256_unpacklo_epi8(b8, g8);   // pixels 0-7 and 16-23
  const __m256i bg_second = _mm256_unpackhi_epi8(b8, g8);  // pixels 8-15 and 24-31
  const __m256i r_first = _mm256_unpacklo_epi8(r8, zero);
  const __m256i r_second = _mm256_unpackhi_epi8(r8, zero);
  const __m256i q0 = _mm256_unpacklo_epi16(bg_first, r_first);    // 0-3, 16-19
  const __m256i q1 = _mm256_unpackhi_epi16(bg_first, r_first);    // 4-7, 20-23
  const __m256i q2 = _mm256_unpacklo_epi16(bg_second, r_second);  // 8-11, 24-27
  const __m256i q3 = _mm256_unpackhi_epi16(bg_second, r_second);  // 12-15, 28-31
  // Stored by 128-bit halves: a lane-crossing permute is slow on some processors.
  const __m128i quads[8] = {_mm256_castsi256_si128(q0),      _mm256_castsi256_si128(q1),
                            _mm256_castsi256_si128(q2),      _mm256_castsi256_si128(q3),
                            _mm256_extracti128_si256(q0, 1), _mm256_extracti128_si256(q1, 1),
                            _mm256_extracti128_si256(q2, 1), _mm256_extracti128_si256(q3, 1)};
  __m128i* dst = reinterpret_cast<__m128i*>(out);
  const __m128i alpha_mask = _mm_set1_epi32(static_cast<int>(0xFF000000u));
  for (int k = 0; k < 8; ++k) {
    if constexpr (kFourth == FourthByte::kZero) {
      // The unpacks with zero left the fourth bytes 0.
      _mm_storeu_si128(dst + k, quads[k]);
    } else {
      const __m128i old = _mm_and_si128(_mm_loadu_si128(dst + k), alpha_mask);
      _mm_storeu_si128(dst + k, _mm_or_si128(quads[k], old));
    }
  }
}

// Sixteen chroma bytes (16-bit lanes) saturated by `f` = percent * 256 / 100 (at most 512), not
// yet clamped. With d = c - 128, pmulhrsw of d * 128 by f is (d * f * 128 + 2^14) >> 15 =
// (d * f + 128) >> 8 exactly.
__attribute__((target("avx2"), always_inline)) inline __m256i Saturate16(__m256i c, __m256i f) {
  const __m256i k128 = _mm256_set1_epi16(128);
  const __m256i d = _mm256_slli_epi16(_mm256_sub_epi16(c, k128), 7);
  return _mm256_add_epi16(_mm256_mulhrs_epi16(d, f), k128);
}

}  // namespace morvelta::fast_routines

#endif  // __SSE2__
