// The luma quantiser, one 8-byte group at a time in the low half of a register, two groups
// loaded and judged per step. A group's sum (psadbw) picks one of two mask patterns; the
// carries are added with unsigned saturation, which is the plain clamp while every carry lies in
// 0..255 (the quantiser only ever leaves 0..7 in them). Only the saturating add and the masking
// depend on the previous group, so the sums and masks of the next groups overlap with them.

#include "engine/media/video/convert/fast_quantiser.h"

#include <algorithm>
#include <cstddef>

#if defined(__SSE2__)
#include <immintrin.h>

namespace morvelta::fast_routines {
namespace {

constexpr int kThresholds[3] = {0, 448, 568};

// The bits a group clears: s in even bytes, s + 1 in odd ones (s below 0 never occurs).
__m128i ClearedBits(int s) {
  alignas(16) uint8_t bytes[16] = {};
  for (int k = 0; k < kQuantiserGroupBytes; ++k) {
    const int bits = std::max(s, 0) + (k & 1);
    bytes[k] = static_cast<uint8_t>((1 << bits) - 1);
  }
  return _mm_load_si128(reinterpret_cast<const __m128i*>(bytes));
}

}  // namespace

bool QuantiseLumaSse2(uint8_t* plane, int bytes_per_line, int lines, int level,
                      QuantiserCarry& carry) {
  if (!plane || bytes_per_line <= 0 || lines <= 0 || bytes_per_line > 4 * kMaxPictureSide ||
      lines > kMaxPictureSide) {
    return false;
  }
  // A carry the quantiser cannot have left (set from outside) takes the plain form's clamp.
  if (std::any_of(carry.begin(), carry.end(), [](int c) { return c < 0 || c > 255; })) {
    return PlainConverterRoutines().quantise_luma(plane, bytes_per_line, lines, level, carry);
  }
  level = std::clamp(level, 0, 2);
  const __m128i zero = _mm_setzero_si128();
  const __m128i threshold = _mm_cvtsi32_si128(kThresholds[level]);
  const __m128i full_mask = ClearedBits(level);
  const __m128i low_mask = ClearedBits(level - 1);

  alignas(16) uint8_t carry_bytes[16] = {};
  for (int k = 0; k < kQuantiserGroupBytes; ++k) carry_bytes[k] = static_cast<uint8_t>(carry[k]);
  __m128i c = _mm_load_si128(reinterpret_cast<const __m128i*>(carry_bytes));

  // Both halves of a 16-byte step: thresholds in lanes 0 and 2, where psadbw leaves its sums.
  const __m128i pair_threshold = _mm_shuffle_epi32(threshold, _MM_SHUFFLE(1, 0, 1, 0));
  const __m128i pair_full_mask = _mm_unpacklo_epi64(full_mask, full_mask);
  const __m128i pair_low_mask = _mm_unpacklo_epi64(low_mask, low_mask);

  const int groups = bytes_per_line / kQuantiserGroupBytes;
  for (int line = 0; line < lines; ++line) {
    uint8_t* row = plane + static_cast<ptrdiff_t>(line) * bytes_per_line;
    int group = 0;
    // Two groups per step. Only the low 8 bytes of each result count: the high bytes of `c`
    // after the first group are cleared again by the second group's mask.
    for (; group + 2 <= groups; group += 2) {
      __m128i* at = reinterpret_cast<__m128i*>(row + group * kQuantiserGroupBytes);
      const __m128i x = _mm_loadu_si128(at);
      const __m128i below = _mm_shuffle_epi32(
          _mm_cmplt_epi32(_mm_sad_epu8(x, zero), pair_threshold), _MM_SHUFFLE(2, 2, 0, 0));
      const __m128i mask = _mm_or_si128(_mm_and_si128(below, pair_low_mask),
                                        _mm_andnot_si128(below, pair_full_mask));
      const __m128i first = _mm_adds_epu8(x, c);
      c = _mm_and_si128(first, mask);
      const __m128i second_mask = _mm_srli_si128(mask, 8);
      const __m128i second = _mm_adds_epu8(_mm_srli_si128(x, 8), c);
      c = _mm_and_si128(second, second_mask);
      _mm_storeu_si128(at, _mm_unpacklo_epi64(_mm_andnot_si128(mask, first),
                                              _mm_andnot_si128(second_mask, second)));
    }
    for (; group < groups; ++group) {
      __m128i* at = reinterpret_cast<__m128i*>(row + group * kQuantiserGroupBytes);
      const __m128i x = _mm_loadl_epi64(at);
      // Lane 0 of the compare is all ones when the sum is below the threshold.
      const __m128i below = _mm_shuffle_epi32(_mm_cmplt_epi32(_mm_sad_epu8(x, zero), threshold), 0);
      const __m128i mask =
          _mm_or_si128(_mm_and_si128(below, low_mask), _mm_andnot_si128(below, full_mask));
      const __m128i value = _mm_adds_epu8(x, c);
      _mm_storel_epi64(at, _mm_andnot_si128(mask, value));
      c = _mm_and_si128(value, mask);
    }
  }
  _mm_store_si128(reinterpret_cast<__m128i*>(carry_bytes), c);
  for (int k = 0; k < kQuantiserGroupBytes; ++k) carry[k] = carry_bytes[k];
  return true;
}

}  // namespace morvelta::fast_routines

#endif  // __SSE2__
