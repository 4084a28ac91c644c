// The renderer's draw in one pass. The quantiser's carries chain every group of the picture to
// the one before it, so on its own the quantiser waits on that chain; here each step of the
// conversion also quantises a stretch of the next pair of lines, and the chain runs beside the
// conversion's independent work. Every picture line is read once and written once, and the
// RGB32 lines are only written.

#include "engine/media/video/convert/fast_draw.h"

// GCC 12's AVX-512 intrinsics start some results from a deliberately undefined register
// (`__m512i __Y = __Y;`), which its own -Wmaybe-uninitialized then reports where they inline.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include <algorithm>
#include <cstddef>

#include "engine/media/video/convert/fast_quantiser.h"
#include "engine/media/video/convert/fast_rgb32_avx2.h"
#include "engine/media/video/convert/fast_rgb32_avx512.h"

namespace morvelta::fast_routines {

#if defined(__SSE2__)
namespace {

// Bytes of luma that one quantiser run covers: four groups.
constexpr int kRunBytes = 32;

// The masks of QuantiserMasksFor in the lanes QuantiseRun uses: the threshold in every 64-bit
// lane, the patterns of a group in every 8 bytes.
struct RunMasks {
  __m256i threshold;
  __m256i full;
  __m256i low;
};

__attribute__((target("avx2"))) RunMasks RunMasksFor(int level) {
  const QuantiserMasks masks = QuantiserMasksFor(level);
  return {_mm256_broadcastq_epi64(masks.pair_threshold),
          _mm256_broadcastq_epi64(masks.pair_full_mask),
          _mm256_broadcastq_epi64(masks.pair_low_mask)};
}

// Where run `offset` (0 .. 2 x width, a multiple of kRunBytes) of lines `line` and `line` + 1
// lies in the luma plane: the carries go along the first line, then the second.
inline ptrdiff_t RunAt(int line, int offset, int width) {
  return offset < width ? static_cast<ptrdiff_t>(line) * width + offset
                        : static_cast<ptrdiff_t>(line + 1) * width + (offset - width);
}

// One run of the quantiser: the four groups in the 32 bytes at `at` of `src`, into `frame`. The
// sums and masks come first, for the four groups at once; each group then costs three
// operations, two of them on the chain of carries, with its bytes and its mask in the low half
// of a register.
__attribute__((target("avx2"), always_inline)) inline void QuantiseRun(const uint8_t* src,
                                                                       uint8_t* frame, ptrdiff_t at,
                                                                       __m128i& c,
                                                                       const RunMasks& masks) {
  const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + at));
  const __m256i below =
      _mm256_cmpgt_epi64(masks.threshold, _mm256_sad_epu8(x, _mm256_setzero_si256()));
  const __m256i run_masks = _mm256_blendv_epi8(masks.full, masks.low, below);
  const __m128i low_pair = _mm256_castsi256_si128(run_masks);
  const __m128i high_pair = _mm256_extracti128_si256(run_masks, 1);
  // Only the low half of each mask counts; what the high halves carry into `c` stays there.
  const __m128i group_masks[4] = {low_pair, _mm_srli_si128(low_pair, 8), high_pair,
                                  _mm_srli_si128(high_pair, 8)};
  for (int g = 0; g < kRunBytes / kQuantiserGroupBytes; ++g) {
    const int offset = g * kQuantiserGroupBytes;
    const __m128i value =
        _mm_adds_epu8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(src + at + offset)), c);
    c = _mm_and_si128(value, group_masks[g]);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(frame + at + offset), _mm_xor_si128(value, c));
  }
}

// Sixteen chroma bytes of `in`, saturated when asked, as 16-bit lanes.
template <bool kSaturate>
__attribute__((target("avx2"), always_inline)) inline __m256i Chroma16(const uint8_t* in,
                                                                       __m256i f) {
  const __m256i c = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in)));
  if constexpr (!kSaturate) return c;
  return _mm256_min_epi16(_mm256_max_epi16(Saturate16(c, f), _mm256_setzero_si256()),
                          _mm256_set1_epi16(255));
}

// The same for 32 bytes.
template <bool kSaturate>
__attribute__((target(KX_AVX512_TARGET), always_inline)) inline __m512i Chroma32(const uint8_t* in,
                                                                                 __m512i f) {
  const __m512i c = _mm512_cvtepu8_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(in)));
  if constexpr (!kSaturate) return c;
  return _mm512_min_epi16(_mm512_max_epi16(Saturate32(c, f), _mm512_setzero_si512()),
                          _mm512_set1_epi16(255));
}

// Where the draw reads and writes one pair of lines.
struct Band {
  const uint8_t* src_u;
  const uint8_t* src_v;
  uint8_t* frame_u;
  uint8_t* frame_v;
  const uint8_t* y0;  // the pair's luma, already quantised
  const uint8_t* y1;
  uint8_t* out0;  // their bitmap lines
  uint8_t* out1;
};

// The pair of lines `line`, `line` + 1 of the picture.
Band BandAt(const uint8_t* src, uint8_t* frame, int width, int height, int line, uint8_t* dst,
            int dst_stride) {
  const ptrdiff_t luma = static_cast<ptrdiff_t>(width) * height;
  const ptrdiff_t chroma = static_cast<ptrdiff_t>(line / 2) * (width / 2);
  Band band;
  band.src_u = src + luma + chroma;
  band.src_v = src + luma + luma / 4 + chroma;
  band.frame_u = frame + luma + chroma;
  band.frame_v = frame + luma + luma / 4 + chroma;
  band.y0 = frame + static_cast<ptrdiff_t>(line) * width;
  band.y1 = band.y0 + width;
  // The bitmap is bottom-up: picture line k is bitmap line height - 1 - k.
  band.out0 = dst + static_cast<ptrdiff_t>(height - 1 - line) * dst_stride;
  band.out1 = dst + static_cast<ptrdiff_t>(height - 2 - line) * dst_stride;
  return band;
}

int16_t SaturationFactor(int percent) {
  return static_cast<int16_t>(std::clamp(percent, kMinSaturationPercent, kMaxSaturationPercent) *
                              256 / 100);
}

// The draw with the choice of saturating and of writing the chroma made outside the loops. The
// first pair of lines is quantised ahead; every later pair while the one before it is
// converted, two runs per 32 pixels (its 2 x width bytes over width / 32 steps).
template <bool kSaturate, bool kStoreChroma>
__attribute__((target("avx2"), always_inline)) inline void DrawBodyAvx2(
    const uint8_t* src, uint8_t* frame, int width, int height, int percent, int level,
    QuantiserCarry& carry, uint8_t* dst, int dst_stride) {
  const __m256i f = _mm256_set1_epi16(SaturationFactor(percent));
  const RunMasks masks = RunMasksFor(level);
  __m128i c = LoadQuantiserCarry(carry);
  for (int offset = 0; offset < 2 * width; offset += kRunBytes) {
    QuantiseRun(src, frame, RunAt(0, offset, width), c, masks);
  }
  for (int line = 0; line < height; line += 2) {
    const bool next = line + 2 < height;
    const Band band = BandAt(src, frame, width, height, line, dst, dst_stride);
    for (int i = 0, offset = 0; i < width; i += 32, offset += 2 * kRunBytes) {
      if (next) {
        QuantiseRun(src, frame, RunAt(line + 2, offset, width), c, masks);
        QuantiseRun(src, frame, RunAt(line + 2, offset + kRunBytes, width), c, masks);
      }
      const __m256i u = Chroma16<kSaturate>(band.src_u + i / 2, f);
      const __m256i v = Chroma16<kSaturate>(band.src_v + i / 2, f);
      if constexpr (kStoreChroma) {
        _mm_storeu_si128(
            reinterpret_cast<__m128i*>(band.frame_u + i / 2),
            _mm_packus_epi16(_mm256_castsi256_si128(u), _mm256_extracti128_si256(u, 1)));
        _mm_storeu_si128(
            reinterpret_cast<__m128i*>(band.frame_v + i / 2),
            _mm_packus_epi16(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1)));
      }
      ChromaTerms first, second;
      ChromaTermsOf(u, v, first, second);
      Rgb32Step32<FourthByte::kZero>(band.y0 + i, band.out0 + 4 * i, first, second);
      Rgb32Step32<FourthByte::kZero>(band.y1 + i, band.out1 + 4 * i, first, second);
    }
  }
  StoreQuantiserCarry(c, carry);
}

// The same, 64 pixels per step and four runs.
template <bool kSaturate, bool kStoreChroma>
__attribute__((target(KX_AVX512_TARGET), always_inline)) inline void DrawBodyAvx512(
    const uint8_t* src, uint8_t* frame, int width, int height, int percent, int level,
    QuantiserCarry& carry, uint8_t* dst, int dst_stride) {
  const __m512i f = _mm512_set1_epi16(SaturationFactor(percent));
  const RunMasks masks = RunMasksFor(level);
  __m128i c = LoadQuantiserCarry(carry);
  for (int offset = 0; offset < 2 * width; offset += kRunBytes) {
    QuantiseRun(src, frame, RunAt(0, offset, width), c, masks);
  }
  for (int line = 0; line < height; line += 2) {
    const bool next = line + 2 < height;
    const Band band = BandAt(src, frame, width, height, line, dst, dst_stride);
    for (int i = 0, offset = 0; i < width; i += 64, offset += 4 * kRunBytes) {
      if (next) {
        for (int run = 0; run < 4; ++run) {
          QuantiseRun(src, frame, RunAt(line + 2, offset + run * kRunBytes, width), c, masks);
        }
      }
      const __m512i u = Chroma32<kSaturate>(band.src_u + i / 2, f);
      const __m512i v = Chroma32<kSaturate>(band.src_v + i / 2, f);
      if constexpr (kStoreChroma) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(band.frame_u + i / 2),
                            _mm512_cvtepi16_epi8(u));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(band.frame_v + i / 2),
                            _mm512_cvtepi16_epi8(v));
      }
      ChromaTerms512 first, second;
      ChromaTermsOf512(u, v, first, second);
      Rgb32Step64(band.y0 + i, band.out0 + 4 * i, first, second);
      Rgb32Step64(band.y1 + i, band.out1 + 4 * i, first, second);
    }
  }
  StoreQuantiserCarry(c, carry);
}

bool HasAvx512() {
  static const bool has = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                          __builtin_cpu_supports("avx512vl");
  return has;
}

}  // namespace

bool CanDrawRgb32Avx2(int width, const QuantiserCarry& carry) {
  static const bool has_avx2 = __builtin_cpu_supports("avx2");
  return has_avx2 && width > 0 && width % kRunBytes == 0 && QuantiserCarriesInRange(carry);
}

__attribute__((target("avx2"))) void DrawRgb32Avx2(const uint8_t* src, uint8_t* frame, int width,
                                                   int height, int percent, int level,
                                                   QuantiserCarry& carry, uint8_t* dst,
                                                   int dst_stride) {
  if (percent != 100) {
    DrawBodyAvx2<true, true>(src, frame, width, height, percent, level, carry, dst, dst_stride);
  } else if (src != frame) {
    DrawBodyAvx2<false, true>(src, frame, width, height, percent, level, carry, dst, dst_stride);
  } else {
    DrawBodyAvx2<false, false>(src, frame, width, height, percent, level, carry, dst, dst_stride);
  }
}

bool CanDrawRgb32Avx512(int width, const QuantiserCarry& carry) {
  return HasAvx512() && width > 0 && width % 64 == 0 && QuantiserCarriesInRange(carry);
}

__attribute__((target(KX_AVX512_TARGET))) void DrawRgb32Avx512(const uint8_t* src, uint8_t* frame,
                                                               int width, int height, int percent,
                                                               int level, QuantiserCarry& carry,
                                                               uint8_t* dst, int dst_stride) {
  if (percent != 100) {
    DrawBodyAvx512<true, true>(src, frame, width, height, percent, level, carry, dst, dst_stride);
  } else if (src != frame) {
    DrawBodyAvx512<false, true>(src, frame, width, height, percent, level, carry, dst, dst_stride);
  } else {
    DrawBodyAvx512<false, false>(src, frame, width, height, percent, level, carry, dst, dst_stride);
  }
}

#else

bool CanDrawRgb32Avx2(int, const QuantiserCarry&) { return false; }
void DrawRgb32Avx2(const uint8_t*, uint8_t*, int, int, int, int, QuantiserCarry&, uint8_t*, int) {}
bool CanDrawRgb32Avx512(int, const QuantiserCarry&) { return false; }
void DrawRgb32Avx512(const uint8_t*, uint8_t*, int, int, int, int, QuantiserCarry&, uint8_t*, int) {
}

#endif  // __SSE2__

}  // namespace morvelta::fast_routines
