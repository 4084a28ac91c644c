#include "engine/media/audio/echo/dct256.h"

#include <fftw3.h>

#include <cmath>
#include <cstring>
#include <mutex>

namespace morvelta {
namespace {

constexpr int kN = Dct256::kSize;
constexpr int kHalf = kN / 2;

// Both transforms go through one real FFT of the same size (Makhoul's even-odd reordering):
// FFTW's REDFT kernels are not vectorised, its r2c/c2r kernels are, and the reordering plus one
// complex rotation per bin costs far less than the difference.
struct Tables {
  fftwf_plan forward = nullptr;  // r2c, 256 reals to 129 complex bins
  fftwf_plan inverse = nullptr;  // c2r, 129 complex bins to 256 reals
  // Rotation by pi·k/512 for k = 0..128 with the orthonormal scale folded in; the inverse's
  // also undoes the c2r gain of 256.
  float forward_cos[kHalf + 1];
  float forward_sin[kHalf + 1];
  float inverse_cos[kHalf + 1];
  float inverse_sin[kHalf + 1];
};

// FFTW's planner is not thread-safe; every plan of this library is made under this lock, once,
// and lives for the whole process.
std::mutex& PlannerMutex() {
  static std::mutex mutex;
  return mutex;
}

const Tables& GetTables() {
  static const Tables tables = [] {
    Tables t;
    {
      std::lock_guard lock(PlannerMutex());
      AlignedFloats real = MakeAlignedFloats(kN);
      fftwf_complex* bins = fftwf_alloc_complex(kHalf + 1);
      // Execution uses stack arrays of the same (SIMD) alignment and the same placement.
      t.forward = fftwf_plan_dft_r2c_1d(kN, real.get(), bins, FFTW_MEASURE);
      t.inverse = fftwf_plan_dft_c2r_1d(kN, bins, real.get(), FFTW_MEASURE);
      fftwf_free(bins);
    }
    for (int k = 0; k <= kHalf; ++k) {
      // Bin 0 has the scale sqrt(1/256), the others sqrt(2/256); the inverse's factor is
      // 1 / (256·scale).
      const double scale = std::sqrt((k == 0 ? 1.0 : 2.0) / kN);
      const double angle = M_PI * k / (2.0 * kN);
      t.forward_cos[k] = static_cast<float>(scale * std::cos(angle));
      t.forward_sin[k] = static_cast<float>(scale * std::sin(angle));
      t.inverse_cos[k] = static_cast<float>(std::cos(angle) / (kN * scale));
      t.inverse_sin[k] = static_cast<float>(std::sin(angle) / (kN * scale));
    }
    return t;
  }();
  return tables;
}

// Four floats at a time through GCC/Clang vector extensions (SSE on x86-64, NEON on ARM): the
// build's -O2 does not vectorise loops with strided or reversed accesses by itself.
using F4 = float __attribute__((vector_size(16)));

F4 Load(const float* p) {
  F4 v;
  std::memcpy(&v, p, sizeof(v));
  return v;
}

void Store(float* p, F4 v) { std::memcpy(p, &v, sizeof(v)); }

F4 Reversed(F4 v) { return __builtin_shufflevector(v, v, 3, 2, 1, 0); }

// v[n] = x[2n] and v[255-n] = x[2n+1]: the even samples forward, the odd ones backward.
void EvenOddReorder(const float* x, float* v) {
  for (int j = 0; j < kHalf; j += 4) {
    const F4 a = Load(x + 2 * j);
    const F4 b = Load(x + 2 * j + 4);
    Store(v + j, __builtin_shufflevector(a, b, 0, 2, 4, 6));
    Store(v + kN - 4 - j, Reversed(__builtin_shufflevector(a, b, 1, 3, 5, 7)));
  }
}

// The converse: x[2n] = v[n] and x[2n+1] = v[255-n].
void EvenOddRestore(const float* v, float* x) {
  for (int j = 0; j < kHalf; j += 4) {
    const F4 even = Load(v + j);
    const F4 odd = Reversed(Load(v + kN - 4 - j));
    Store(x + 2 * j, __builtin_shufflevector(even, odd, 0, 4, 1, 5));
    Store(x + 2 * j + 4, __builtin_shufflevector(even, odd, 2, 6, 3, 7));
  }
}

// With z = e^(-i·pi·k/512)·V[k]: X[k] = Re z and X[256-k] = -Im z, each scaled.
void RotateForward(const Tables& t, const fftwf_complex* bins, float* out) {
  const float* flat = reinterpret_cast<const float*>(bins);  // re, im, re, im, ...
  for (int k = 0; k < 4; ++k) {
    const float re = bins[k][0];
    const float im = bins[k][1];
    out[k] = t.forward_cos[k] * re + t.forward_sin[k] * im;
    if (k > 0) out[kN - k] = t.forward_sin[k] * re - t.forward_cos[k] * im;
  }
  for (int k = 4; k < kHalf; k += 4) {
    const F4 a = Load(flat + 2 * k);
    const F4 b = Load(flat + 2 * k + 4);
    const F4 re = __builtin_shufflevector(a, b, 0, 2, 4, 6);
    const F4 im = __builtin_shufflevector(a, b, 1, 3, 5, 7);
    const F4 c = Load(t.forward_cos + k);
    const F4 s = Load(t.forward_sin + k);
    Store(out + k, c * re + s * im);
    Store(out + kN - 3 - k, Reversed(s * re - c * im));
  }
  out[kHalf] = t.forward_cos[kHalf] * bins[kHalf][0];
}

// V[k] = e^(i·pi·k/512)·(X[k] - i·X[256-k]), each scaled; X[256] counts as 0.
void RotateInverse(const Tables& t, const float* in, fftwf_complex* bins) {
  float* flat = reinterpret_cast<float*>(bins);
  bins[0][0] = t.inverse_cos[0] * in[0];
  bins[0][1] = 0.0f;
  for (int k = 1; k < 4; ++k) {
    const float a = in[k];
    const float b = in[kN - k];
    bins[k][0] = t.inverse_cos[k] * a + t.inverse_sin[k] * b;
    bins[k][1] = t.inverse_sin[k] * a - t.inverse_cos[k] * b;
  }
  for (int k = 4; k < kHalf; k += 4) {
    const F4 a = Load(in + k);
    const F4 b = Reversed(Load(in + kN - 3 - k));
    const F4 c = Load(t.inverse_cos + k);
    const F4 s = Load(t.inverse_sin + k);
    const F4 re = c * a + s * b;
    const F4 im = s * a - c * b;
    Store(flat + 2 * k, __builtin_shufflevector(re, im, 0, 4, 1, 5));
    Store(flat + 2 * k + 4, __builtin_shufflevector(re, im, 2, 6, 3, 7));
  }
  // The middle bin pairs X[128] with itself: the rotation leaves it real.
  bins[kHalf][0] = (t.inverse_cos[kHalf] + t.inverse_sin[kHalf]) * in[kHalf];
  bins[kHalf][1] = 0.0f;
}

}  // namespace

void FftwFree::operator()(float* p) const { fftwf_free(p); }

AlignedFloats MakeAlignedFloats(std::size_t count) {
  float* p = fftwf_alloc_real(count == 0 ? 1 : count);
  if (p != nullptr) std::memset(p, 0, sizeof(float) * (count == 0 ? 1 : count));
  return AlignedFloats(p);
}

void Dct256::Forward(const float* in, float* out) {
  const Tables& t = GetTables();
  alignas(64) float v[kN];
  alignas(64) fftwf_complex bins[kHalf + 1];
  EvenOddReorder(in, v);
  fftwf_execute_dft_r2c(t.forward, v, bins);
  RotateForward(t, bins, out);
}

void Dct256::InverseClobbering(float* in, float* out) {
  const Tables& t = GetTables();
  alignas(64) fftwf_complex bins[kHalf + 1];
  alignas(64) float v[kN];
  RotateInverse(t, in, bins);
  fftwf_execute_dft_c2r(t.inverse, bins, v);
  EvenOddRestore(v, out);
}

}  // namespace morvelta
