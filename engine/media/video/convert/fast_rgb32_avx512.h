#pragma once

// The steps of fast_rgb32_avx2.h on 512-bit registers (AVX-512BW): 64 pixels of a line per step,
// with the same formulas and so the same bytes. Only for functions that themselves run with
// AVX-512BW.

#include <cstdint>

#if defined(__SSE2__)
#include <immintrin.h>

#define KX_AVX512_TARGET "avx2,avx512f,avx512bw,avx512vl"

namespace morvelta::fast_routines {

// The colour formulas' chroma parts (see ChromaTerms in fast_rgb32_avx2.h).
struct ChromaTerms512 {
  __m512i b;  // 64U - 8768
  __m512i g;  // 8704 - 25U - 52V
  __m512i r;  // 51V - 7104
};

__attribute__((target(KX_AVX512_TARGET), always_inline)) inline __m512i Multiplier512(
    int16_t value) {
  __m512i m = _mm512_set1_epi16(value);
  asm("" : "+v"(m));
  return m;
}

// The terms of 32 chroma samples (16-bit lanes) for the 64 pixels they serve. Each 128-bit lane
// L of `first` serves pixels 16L..16L+7 and of `second` pixels 16L+8..16L+15, the order in which
// 512-bit unpacks of the 64 luma bytes come out.
__attribute__((target(KX_AVX512_TARGET), always_inline)) inline void ChromaTermsOf512(
    __m512i u, __m512i v, ChromaTerms512& first, ChromaTerms512& second) {
  const __m512i b = _mm512_sub_epi16(_mm512_slli_epi16(u, 6), _mm512_set1_epi16(8768));
  const __m512i g = _mm512_sub_epi16(
      _mm512_sub_epi16(_mm512_set1_epi16(8704), _mm512_mullo_epi16(u, Multiplier512(25))),
      _mm512_mullo_epi16(v, Multiplier512(52)));
  const __m512i r =
      _mm512_sub_epi16(_mm512_mullo_epi16(v, Multiplier512(51)), _mm512_set1_epi16(7104));
  first = {_mm512_unpacklo_epi16(b, b), _mm512_unpacklo_epi16(g, g), _mm512_unpacklo_epi16(r, r)};
  second = {_mm512_unpackhi_epi16(b, b), _mm512_unpackhi_epi16(g, g), _mm512_unpackhi_epi16(r, r)};
}

// B, G and R of 32 pixels (16-bit lanes, not yet clamped).
__attribute__((target(KX_AVX512_TARGET), always_inline)) inline void Colours32(
    __m512i y, const ChromaTerms512& t, __m512i& b, __m512i& g, __m512i& r) {
  const __m512i y37 = _mm512_mullo_epi16(y, Multiplier512(37));
  b = _mm512_srai_epi16(_mm512_add_epi16(y37, t.b), 5);
  g = _mm512_srai_epi16(_mm512_add_epi16(_mm512_add_epi16(y37, y37), t.g), 6);
  r = _mm512_srai_epi16(_mm512_add_epi16(y37, t.r), 5);
}

// 64 pixels of one line into `out`, every fourth byte 0.
__attribute__((target(KX_AVX512_TARGET), always_inline)) inline void Rgb32Step64(
    const uint8_t* ys, uint8_t* out, const ChromaTerms512& first, const ChromaTerms512& second) {
  const __m512i zero = _mm512_setzero_si512();
  const __m512i y8 = _mm512_loadu_si512(ys);
  __m512i b0, g0, r0, b1, g1, r1;
  Colours32(_mm512_unpacklo_epi8(y8, zero), first, b0, g0, r0);
  Colours32(_mm512_unpackhi_epi8(y8, zero), second, b1, g1, r1);
  // Within each 128-bit lane L the packs give pixels 16L..16L+15 in order.
  const __m512i b8 = _mm512_packus_epi16(b0, b1);
  const __m512i g8 = _mm512_packus_epi16(g0, g1);
  const __m512i r8 = _mm512_packus_epi16(r0, r1);
  const __m512i bg_first = _mm512_unpacklo_epi8(b8, g8);
  const __m512i bg_second = _mm512_unpackhi_epi8(b8, g8);
  const __m512i r_first = _mm512_unpacklo_epi8(r8, zero);
  const __m512i r_second = _mm512_unpackhi_epi8(r8, zero);
  // Lane L of q_k holds pixels 16L + 4k .. 16L + 4k + 3.
  const __m512i q0 = _mm512_unpacklo_epi16(bg_first, r_first);
  const __m512i q1 = _mm512_unpackhi_epi16(bg_first, r_first);
  const __m512i q2 = _mm512_unpacklo_epi16(bg_second, r_second);
  const __m512i q3 = _mm512_unpackhi_epi16(bg_second, r_second);
  // A 4 x 4 transpose of 128-bit lanes puts them in memory order.
  const __m512i t0 = _mm512_shuffle_i64x2(q0, q1, 0x44);  // q0.0 q0.1 q1.0 q1.1
  const __m512i t1 = _mm512_shuffle_i64x2(q2, q3, 0x44);  // q2.0 q2.1 q3.0 q3.1
  const __m512i t2 = _mm512_shuffle_i64x2(q0, q1, 0xEE);  // q0.2 q0.3 q1.2 q1.3
  const __m512i t3 = _mm512_shuffle_i64x2(q2, q3, 0xEE);  // q2.2 q2.3 q3.2 q3.3
  _mm512_storeu_si512(out, _mm512_shuffle_i64x2(t0, t1, 0x88));
  _mm512_storeu_si512(out + 64, _mm512_shuffle_i64x2(t0, t1, 0xDD));
  _mm512_storeu_si512(out + 128, _mm512_shuffle_i64x2(t2, t3, 0x88));
  _mm512_storeu_si512(out + 192, _mm512_shuffle_i64x2(t2, t3, 0xDD));
}

// 32 chroma samples saturated by `f` (see Saturate16), not yet clamped.
__attribute__((target(KX_AVX512_TARGET), always_inline)) inline __m512i Saturate32(__m512i c,
                                                                                   __m512i f) {
  const __m512i k128 = _mm512_set1_epi16(128);
  const __m512i d = _mm512_slli_epi16(_mm512_sub_epi16(c, k128), 7);
  return _mm512_add_epi16(_mm512_mulhrs_epi16(d, f), k128);
}

}  // namespace morvelta::fast_routines

#endif  // __SSE2__
