#include "engine/media/audio/echo/dct256.h"

#include <fftw3.h>

#include <cmath>
#include <cstring>
#include <mutex>

namespace morvelta {
namespace {

struct Plans {
  fftwf_plan forward = nullptr;
  fftwf_plan inverse = nullptr;
};

// FFTW's planner is not thread-safe; every plan of this library is made under this lock, once,
// and lives for the whole process.
std::mutex& PlannerMutex() {
  static std::mutex mutex;
  return mutex;
}

const Plans& GetPlans() {
  static const Plans plans = [] {
    std::lock_guard lock(PlannerMutex());
    Plans p;
    AlignedFloats in = MakeAlignedFloats(Dct256::kSize);
    AlignedFloats out = MakeAlignedFloats(Dct256::kSize);
    p.forward = fftwf_plan_r2r_1d(Dct256::kSize, in.get(), out.get(), FFTW_REDFT10,
                                  FFTW_MEASURE | FFTW_PRESERVE_INPUT);
    p.inverse = fftwf_plan_r2r_1d(Dct256::kSize, in.get(), out.get(), FFTW_REDFT01, FFTW_MEASURE);
    return p;
  }();
  return plans;
}

// FFTW's unnormalised sums: REDFT10 gives Y0 = 2·√256·X0 and Yk = √512·Xk.
constexpr float kDcScale = 1.0f / 32.0f;
const float kAcScale = static_cast<float>(1.0 / std::sqrt(512.0));
constexpr float kInverseDcScale = 1.0f / 16.0f;

}  // namespace

void FftwFree::operator()(float* p) const { fftwf_free(p); }

AlignedFloats MakeAlignedFloats(std::size_t count) {
  float* p = fftwf_alloc_real(count == 0 ? 1 : count);
  if (p != nullptr) std::memset(p, 0, sizeof(float) * (count == 0 ? 1 : count));
  return AlignedFloats(p);
}

void Dct256::Forward(const float* in, float* out) {
  fftwf_execute_r2r(GetPlans().forward, const_cast<float*>(in), out);
  out[0] *= kDcScale;
  for (int k = 1; k < kSize; ++k) out[k] *= kAcScale;
}

void Dct256::InverseClobbering(float* in, float* out) {
  in[0] *= kInverseDcScale;
  for (int k = 1; k < kSize; ++k) in[k] *= kAcScale;
  fftwf_execute_r2r(GetPlans().inverse, in, out);
}

}  // namespace morvelta
