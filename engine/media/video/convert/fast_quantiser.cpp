// The luma quantiser, one 8-byte group at a time in the low half of a register, two groups
// loaded and judged per step (QuantisePair); a group's sum (psadbw) picks one of two mask
// patterns.

#include "engine/media/video/convert/fast_quantiser.h"

#include <algorithm>
#include <cstddef>

#if defined(__SSE2__)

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

bool QuantiserCarriesInRange(const QuantiserCarry& carry) {
  return std::all_of(carry.begin(), carry.end(), [](int c) { return c >= 0 && c <= 255; });
}

QuantiserMasks QuantiserMasksFor(int level) {
  level = std::clamp(level, 0, 2);
  const __m128i threshold = _mm_cvtsi32_si128(kThresholds[level]);
  const __m128i full_mask = ClearedBits(level);
  const __m128i low_mask = ClearedBits(level - 1);
  return {_mm_shuffle_epi32(threshold, _MM_SHUFFLE(1, 0, 1, 0)),
          _mm_unpacklo_epi64(full_mask, full_mask), _mm_unpacklo_epi64(low_mask, low_mask)};
}

__m128i LoadQuantiserCarry(const QuantiserCarry& carry) {
  alignas(16) uint8_t bytes[16] = {};
  for (int k = 0; k < kQuantiserGroupBytes; ++k) bytes[k] = static_cast<uint8_t>(carry[k]);
  return _mm_load_si128(reinterpret_cast<const __m128i*>(bytes));
}

void StoreQuantiserCarry(__m128i c, QuantiserCarry& carry) {
  alignas(16) uint8_t bytes[16];
  _mm_store_si128(reinterpret_cast<__m128i*>(bytes), c);
  for (int k = 0; k < kQuantiserGroupBytes; ++k) carry[k] = bytes[k];
}

bool QuantiseLumaSse2(uint8_t* plane, int bytes_per_line, int lines, int level,
                      QuantiserCarry& carry) {
  if (!plane || bytes_per_line <= 0 || lines <= 0 || bytes_per_line > 4 * kMaxPictureSide ||
      lines > kMaxPictureSide) {
    return false;
  }
  // A carry the quantiser cannot have left (set from outside) takes the plain form's clamp.
  if (!QuantiserCarriesInRange(carry)) {
    return PlainConverterRoutines().quantise_luma(plane, bytes_per_line, lines, level, carry);
  }
  const QuantiserMasks masks = QuantiserMasksFor(level);
  // Lane 0 of the compare is all ones when the sum is below the threshold.
  const __m128i threshold = masks.pair_threshold;
  const __m128i full_mask = masks.pair_full_mask;
  const __m128i low_mask = masks.pair_low_mask;
  __m128i c = LoadQuantiserCarry(carry);

  const int groups = bytes_per_line / kQuantiserGroupBytes;
  for (int line = 0; line < lines; ++line) {
    uint8_t* row = plane + static_cast<ptrdiff_t>(line) * bytes_per_line;
    int group = 0;
    for (; group + 2 <= groups; group += 2) {
      uint8_t* at = row + group * kQuantiserGroupBytes;
      QuantisePair(at, at, c, masks);
    }
    for (; group < groups; ++group) {
      __m128i* at = reinterpret_cast<__m128i*>(row + group * kQuantiserGroupBytes);
      const __m128i x = _mm_loadl_epi64(at);
      const __m128i below =
          _mm_shuffle_epi32(_mm_cmplt_epi32(_mm_sad_epu8(x, _mm_setzero_si128()), threshold), 0);
      const __m128i mask =
          _mm_or_si128(_mm_and_si128(below, low_mask), _mm_andnot_si128(below, full_mask));
      const __m128i value = _mm_adds_epu8(x, c);
      _mm_storel_epi64(at, _mm_andnot_si128(mask, value));
      c = _mm_and_si128(value, mask);
    }
  }
  StoreQuantiserCarry(c, carry);
  return true;
}

}  // namespace morvelta::fast_routines

#endif  // __SSE2__
