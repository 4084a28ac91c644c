/*
 * Keeps the newest values of a sequence in a ring and derives a mean, a fitted line, a prediction
 * and a jitter figure from them. Readers walk the running numbers of the window through At, so the
 * slot where the ring wraps does not matter. Predict and Jitter both depend on Fit and give -1
 * when it refuses. The enabled_ tests also keep a capacity of 0 away from the modulo.
 */
#include "engine/media/audio/series/time_series.h"

#include <algorithm>
#include <cmath>

namespace morvelta {
namespace {

// A double truncated toward zero, held inside int64 (a wild fit must not be undefined).
int64_t TruncateToInt64(double value) {
  constexpr double kLimit = 9.2e18;
  // NaN would pass through clamp unchanged, so it is caught first; 9.2e18 lies just under 2^63,
  // which keeps the cast defined.
  if (std::isnan(value)) return 0;
  return static_cast<int64_t>(std::clamp(value, -kLimit, kLimit));
}

}  // namespace

bool TimeSeries::Reset(int32_t capacity) {
  values_.clear();
  count_ = 0;
  enabled_ = false;
  if (capacity < 1 || capacity > kMaxCapacity) return false;
  values_.assign(static_cast<size_t>(capacity), 0);
  enabled_ = true;
  return true;
}

void TimeSeries::Push(int32_t value) {
  if (!enabled_) return;
  // Once full, this overwrites the oldest value: with capacity 4, push number 5 lands in slot 1.
  values_[static_cast<size_t>(count_ % capacity())] = value;
  ++count_;
}

int64_t TimeSeries::WindowSize() const { return std::min<int64_t>(count_, capacity()); }

bool TimeSeries::Average(int32_t* out) const {
  if (!enabled_ || count_ == 0) return false;
  if (count_ < 2 && capacity() > 5) return false;
  const int64_t n = WindowSize();
  int64_t sum = 0;
  for (int64_t k = count_ - n; k < count_; ++k) sum += At(k);
  *out = static_cast<int32_t>(static_cast<double>(sum) / static_cast<double>(n) + 0.5);
  return true;
}

bool TimeSeries::Fit(double* intercept, double* slope) const {
  if (!enabled_) return false;
  const int64_t c = count_;
  const int64_t big_c = capacity();
  if (c < big_c / 50) return false;
  if (c < 5 && big_c >= 6) return false;
  const int64_t n = WindowSize();
  // Extended precision: x reaches millions and values are clock readings near 2^31.
  long double sx = 0, sy = 0, sxx = 0, sxy = 0;
  for (int64_t k = c - n; k < c; ++k) {
    const long double x = static_cast<long double>(k);
    const long double y = At(k);
    sx += x;
    sy += y;
    sxx += x * x;
    sxy += x * y;
  }
  const long double count = static_cast<long double>(n);
  const long double d = sxx * count - sx * sx;
  // A window of one value gives d = 0, and sx is tested as well because the slope divides by it.
  if (sx == 0 || d == 0) return false;
  // Values 10, 12, 14 at x = 0, 1, 2 give sx 3, sy 36, sxx 5, sxy 40 and d 6, so b = (180 - 120) /
  // 6 = 10 and the slope is (36 - 30) / 3 = 2.
  const double b = static_cast<double>((sy * sxx - sxy * sx) / d);
  *intercept = b;
  *slope = static_cast<double>((sy - b * count) / sx);
  return true;
}

int64_t TimeSeries::Predict(int64_t x) const {
  double intercept = 0;
  double slope = 0;
  if (!Fit(&intercept, &slope)) return -1;
  return TruncateToInt64(slope * static_cast<double>(x) + intercept);
}

int64_t TimeSeries::Jitter() const {
  double intercept = 0;
  double slope = 0;
  if (!Fit(&intercept, &slope)) return -1;
  const int64_t n = WindowSize();
  double sum = 0;
  for (int64_t k = count_ - n; k < count_; ++k) {
    const double distance = At(k) - (slope * static_cast<double>(k) + intercept);
    sum += distance * distance;
  }
  return TruncateToInt64(std::sqrt(sum / static_cast<double>(n)) + 0.5);
}

}  // namespace morvelta
