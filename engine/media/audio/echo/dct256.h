#pragma once

// Dct256: the orthonormal DCT-II of 256 real samples and its inverse, in single precision, each
// computed through one FFTW real-input FFT of 256 points (even-odd reordering, then one
// rotation per bin).
//
// The arrays may sit anywhere; AlignedFloats is the storage the callers share for their frame
// buffers. Thread-safe: the plans and twiddle tables are made once under a lock, each call
// works on its own stack scratch and executing a plan is re-entrant.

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
  // out = DCT-II^-1(in); in and out must not overlap. in may be used as scratch: callers must
  // treat it as clobbered.
  static void InverseClobbering(float* in, float* out);
};

}  // namespace morvelta
