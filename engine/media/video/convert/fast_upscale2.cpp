// The 2x horizontal up-scaler with vectors: each step writes 16 (SSE2) or 32 (AVX2) source
// samples, each followed by the filtered sample between it and the next.
//
// The plain taps are (96, -32) / 128 for luma and (72, -8) / 128 for chroma. Divided by their
// common factor (32, 8) they give (3, -1) / 4 and (9, -1) / 16 with the rounding constant
// divided alike; the floor of the quotient is unchanged and the sums fit 16-bit lanes. The
// saturating pack is the clamp.
//
// Where the filter reaches past an end of the line (the first and the last 16 samples), the
// step gets registers with the end sample repeated, as the plain form reads it. Lines too short
// for that go through a copy with clamped indices.

#include "engine/media/video/convert/fast_upscale2.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>

#include "engine/media/video/convert/converter_routines.h"

#if defined(__SSE2__)
#include <immintrin.h>

namespace morvelta::fast_routines {
namespace {

constexpr int kSse2Samples = 16;
constexpr int kAvx2Samples = 32;
// A step for samples i.. reads from sample i - 1 to i + step + 2.
constexpr int kFilterReach = 3;

// (kInner * (x0 + x1) + kOuter * (xm1 + x2) + half of 1 << kShift) >> kShift.
template <int kInner, int kOuter, int kShift>
struct ReducedTaps {
  static constexpr int inner = kInner, outer = kOuter, shift = kShift, round = 1 << (kShift - 1);
};
using LumaTaps = ReducedTaps<3, -1, 2>;
using ChromaTaps = ReducedTaps<9, -1, 4>;

// ---- SSE2 ----

template <typename Taps>
inline __m128i Mid8Sse2(__m128i xm1, __m128i x0, __m128i x1, __m128i x2) {
  static_assert(Taps::outer == -1);
  const __m128i sum = _mm_add_epi16(
      _mm_sub_epi16(_mm_mullo_epi16(_mm_add_epi16(x0, x1), _mm_set1_epi16(Taps::inner)),
                    _mm_add_epi16(xm1, x2)),
      _mm_set1_epi16(Taps::round));
  return _mm_srai_epi16(sum, Taps::shift);
}

// Samples x0 and the filtered ones after them; xm1, x1, x2 are x0 moved by -1, 1 and 2 samples.
template <typename Taps>
inline void PairsSse2(__m128i xm1, __m128i x0, __m128i x1, __m128i x2, uint8_t* out) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i mid =
      _mm_packus_epi16(Mid8Sse2<Taps>(_mm_unpacklo_epi8(xm1, zero), _mm_unpacklo_epi8(x0, zero),
                                      _mm_unpacklo_epi8(x1, zero), _mm_unpacklo_epi8(x2, zero)),
                       Mid8Sse2<Taps>(_mm_unpackhi_epi8(xm1, zero), _mm_unpackhi_epi8(x0, zero),
                                      _mm_unpackhi_epi8(x1, zero), _mm_unpackhi_epi8(x2, zero)));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi8(x0, mid));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16), _mm_unpackhi_epi8(x0, mid));
}

inline __m128i Load16(const uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// Samples p[1..16] and the filtered ones after them; reads p[0..18].
template <typename Taps>
inline void StepSse2(const uint8_t* p, uint8_t* out) {
  PairsSse2<Taps>(Load16(p), Load16(p + 1), Load16(p + 2), Load16(p + 3), out);
}

// Samples 0-15 of a line of at least 18; sample -1 is sample 0.
template <typename Taps>
inline void LeftStepSse2(const uint8_t* x, uint8_t* out) {
  const __m128i x0 = Load16(x);
  const __m128i first = _mm_and_si128(x0, _mm_cvtsi32_si128(0xFF));
  PairsSse2<Taps>(_mm_or_si128(_mm_slli_si128(x0, 1), first), x0, Load16(x + 1), Load16(x + 2),
                  out);
}

// The last 16 samples of a line of at least 17; samples past the end are the last one.
template <typename Taps>
inline void RightStepSse2(const uint8_t* x, uint8_t* out, int width) {
  const uint8_t* p = x + width - kSse2Samples;
  const __m128i last = _mm_set_epi32(static_cast<int>(0xFF000000u), 0, 0, 0);
  const __m128i x0 = Load16(p);
  const __m128i x1 = _mm_or_si128(_mm_srli_si128(x0, 1), _mm_and_si128(x0, last));
  const __m128i x2 = _mm_or_si128(_mm_srli_si128(x1, 1), _mm_and_si128(x1, last));
  PairsSse2<Taps>(Load16(p - 1), x0, x1, x2, out + 2 * (width - kSse2Samples));
}

// Lines shorter than a step and its reach: every step reads a copy with indices clamped to the
// line.
template <typename Taps>
void ShortLine(const uint8_t* x, uint8_t* out, int width) {
  for (int first = 0; first < width; first += kSse2Samples) {
    std::array<uint8_t, kSse2Samples + kFilterReach> in;
    for (int j = 0; j < static_cast<int>(in.size()); ++j) {
      in[j] = x[std::clamp(first - 1 + j, 0, width - 1)];
    }
    std::array<uint8_t, 2 * kSse2Samples> pairs;
    StepSse2<Taps>(in.data(), pairs.data());
    const int count = std::min(kSse2Samples, width - first);
    std::memcpy(out + 2 * first, pairs.data(), static_cast<size_t>(2 * count));
  }
}

constexpr int kMinLongLine = kSse2Samples + kFilterReach - 1;

// A long line from sample `first` (after the left step) to its end. The last steps may cover
// samples already written; they write the same bytes again.
template <typename Taps>
inline void FinishLineSse2(const uint8_t* x, uint8_t* out, int width, int first) {
  int i = first;
  for (; i + kSse2Samples + kFilterReach - 1 <= width; i += kSse2Samples) {
    StepSse2<Taps>(x + i - 1, out + 2 * i);
  }
  // The loop stops 2 to 17 samples short of the end: the right step covers the last 16, and a
  // step ending at the last sample it can read unclamped covers a 17th.
  if (i < width - kSse2Samples) {
    StepSse2<Taps>(x + width - kMinLongLine - 1, out + 2 * (width - kMinLongLine));
  }
  RightStepSse2<Taps>(x, out, width);
}

template <typename Taps>
void LineSse2(const uint8_t* x, uint8_t* out, int width) {
  if (width < kMinLongLine) return ShortLine<Taps>(x, out, width);
  LeftStepSse2<Taps>(x, out);
  FinishLineSse2<Taps>(x, out, width, kSse2Samples);
}

// ---- AVX2 ----

template <typename Taps>
__attribute__((target("avx2"))) inline __m256i Mid16Avx2(__m256i xm1, __m256i x0, __m256i x1,
                                                         __m256i x2) {
  static_assert(Taps::outer == -1);
  const __m256i sum = _mm256_add_epi16(
      _mm256_sub_epi16(_mm256_mullo_epi16(_mm256_add_epi16(x0, x1), _mm256_set1_epi16(Taps::inner)),
                       _mm256_add_epi16(xm1, x2)),
      _mm256_set1_epi16(Taps::round));
  return _mm256_srai_epi16(sum, Taps::shift);
}

// Samples p[1..32] and the filtered ones after them; reads p[0..34]. Unpacks and packs work
// within 128-bit halves, so the two output halves are put in order at the end.
template <typename Taps>
__attribute__((target("avx2"))) inline void StepAvx2(const uint8_t* p, uint8_t* out) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i xm1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  const __m256i x0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 1));
  const __m256i x1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 2));
  const __m256i x2 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 3));
  const __m256i mid = _mm256_packus_epi16(
      Mid16Avx2<Taps>(_mm256_unpacklo_epi8(xm1, zero), _mm256_unpacklo_epi8(x0, zero),
                      _mm256_unpacklo_epi8(x1, zero), _mm256_unpacklo_epi8(x2, zero)),
      Mid16Avx2<Taps>(_mm256_unpackhi_epi8(xm1, zero), _mm256_unpackhi_epi8(x0, zero),
                      _mm256_unpackhi_epi8(x1, zero), _mm256_unpackhi_epi8(x2, zero)));
  const __m256i pairs_lo = _mm256_unpacklo_epi8(x0, mid);  // samples 0-7 and 16-23
  const __m256i pairs_hi = _mm256_unpackhi_epi8(x0, mid);  // samples 8-15 and 24-31
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out),
                      _mm256_permute2x128_si256(pairs_lo, pairs_hi, 0x20));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 32),
                      _mm256_permute2x128_si256(pairs_lo, pairs_hi, 0x31));
}

template <typename Taps>
__attribute__((target("avx2"))) void LineAvx2(const uint8_t* x, uint8_t* out, int width) {
  if (width < kMinLongLine) return ShortLine<Taps>(x, out, width);
  LeftStepSse2<Taps>(x, out);
  int i = kSse2Samples;
  for (; i + kAvx2Samples + kFilterReach - 1 <= width; i += kAvx2Samples) {
    StepAvx2<Taps>(x + i - 1, out + 2 * i);
  }
  FinishLineSse2<Taps>(x, out, width, i);
}

using Line = void (*)(const uint8_t*, uint8_t*, int);

template <Line kLuma, Line kChroma>
bool Upscale2HorizontalVector(const uint8_t* src, uint8_t* dst, int width, int lines, bool luma) {
  // Same checks as the plain form.
  if (!src || !dst || width <= 0 || lines <= 0 || width > kMaxPictureSide ||
      lines > kMaxPictureSide) {
    return false;
  }
  const Line line_of = luma ? kLuma : kChroma;
  for (int line = 0; line < lines; ++line) {
    line_of(src + static_cast<ptrdiff_t>(line) * width,
            dst + static_cast<ptrdiff_t>(line) * 2 * width, width);
  }
  return true;
}

}  // namespace

bool Upscale2HorizontalSse2(const uint8_t* src, uint8_t* dst, int width, int lines, bool luma) {
  return Upscale2HorizontalVector<LineSse2<LumaTaps>, LineSse2<ChromaTaps>>(src, dst, width, lines,
                                                                            luma);
}

bool Upscale2HorizontalAvx2(const uint8_t* src, uint8_t* dst, int width, int lines, bool luma) {
  return Upscale2HorizontalVector<LineAvx2<LumaTaps>, LineAvx2<ChromaTaps>>(src, dst, width, lines,
                                                                            luma);
}

}  // namespace morvelta::fast_routines

#endif  // __SSE2__
