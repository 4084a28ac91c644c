#pragma once

// Dct256: the orthonormal DCT-II of 256 real samples and its inverse, in single precision, on
// FFTW's REDFT10/REDFT01 with the scaling that makes the pair orthonormal.
//
// Both arrays must come from AlignedFloats (or sit a multiple of 64 floats into one): the
// plans are made once for aligned, out-of-place arrays. Thread-safe: the plans are created
// once under a lock and executing a plan is re-entrant.

#include <cstddef>
#include <memory>

namespace morvelta {

struct FftwFree {
  void operator()(float* p) const;
};

// Zeroed float storage with FFTW's SIMD alignment.
using AlignedFloats = std::unique_ptr<float[], FftwFree>;
AlignedFloats MakeAlignedFloats(std::size_t count);

class Dct256 {
 public:
  static constexpr int kSize = 256;

  // out = DCT-II(in); in and out must not overlap.
  static void Forward(const float* in, float* out);
  // out = DCT-II^-1(in); in is scaled in place first, so it is clobbered.
  static void InverseClobbering(float* in, float* out);
};

}  // namespace morvelta
