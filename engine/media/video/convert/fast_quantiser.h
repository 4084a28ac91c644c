#pragma once

// Vector form of slot 9 (the luma quantiser) for the fast tables; same contract and bytes as the
// plain form (see converter_routines.h), and its steps for the routines that quantise on the way.

#include <cstdint>

#include "engine/media/video/convert/converter_routines.h"

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace morvelta::fast_routines {

#if defined(__SSE2__)
bool QuantiseLumaSse2(uint8_t* plane, int bytes_per_line, int lines, int level,
                      QuantiserCarry& carry);

// What the quantiser needs of its level, in the lanes QuantisePair uses.
struct QuantiserMasks {
  __m128i pair_threshold;  // the level's threshold in 32-bit lanes 0 and 2
  __m128i pair_full_mask;  // the bits a group clears, in both halves
  __m128i pair_low_mask;   // the same for a group whose sum is below the threshold
};
QuantiserMasks QuantiserMasksFor(int level);

// Whether every carry lies in 0..255, where the vector forms give the plain bytes.
bool QuantiserCarriesInRange(const QuantiserCarry& carry);

// The carries as the low 8 bytes of a register (each 0..255), and back.
__m128i LoadQuantiserCarry(const QuantiserCarry& carry);
void StoreQuantiserCarry(__m128i c, QuantiserCarry& carry);

// Two groups: 16 bytes of `in` quantised into `out` (may be `in`), the carries in the low half of
// `c` (its high half 0) passed on. The sums and masks do not depend on `c`, so they overlap with
// the previous groups' chain; only the saturating add and the masking do. The saturating add is
// the plain clamp while every carry lies in 0..255 (the quantiser only ever leaves 0..7 in them).
inline __attribute__((always_inline)) void QuantisePair(const uint8_t* in, uint8_t* out, __m128i& c,
                                                        const QuantiserMasks& m) {
  const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
  const __m128i below =
      _mm_shuffle_epi32(_mm_cmplt_epi32(_mm_sad_epu8(x, _mm_setzero_si128()), m.pair_threshold),
                        _MM_SHUFFLE(2, 2, 0, 0));
  const __m128i mask = _mm_or_si128(_mm_and_si128(below, m.pair_low_mask),
                                    _mm_andnot_si128(below, m.pair_full_mask));
  // Only the low 8 bytes of each result count: the high bytes of `c` after the first group are
  // cleared again by the second group's mask.
  const __m128i first = _mm_adds_epu8(x, c);
  c = _mm_and_si128(first, mask);
  const __m128i second_mask = _mm_srli_si128(mask, 8);
  const __m128i second = _mm_adds_epu8(_mm_srli_si128(x, 8), c);
  c = _mm_and_si128(second, second_mask);
  _mm_storeu_si128(
      reinterpret_cast<__m128i*>(out),
      _mm_unpacklo_epi64(_mm_andnot_si128(mask, first), _mm_andnot_si128(second_mask, second)));
}
#endif

}  // namespace morvelta::fast_routines
