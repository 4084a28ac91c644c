#pragma once

// TimeSeries: the last `capacity` values of a running sequence (millisecond clock values as a
// rule) and the least-squares straight line through them. The value pushed as number k (from 0
// since the last Reset or Clear) has the x coordinate k; the window is the last
// min(count, capacity) values. The audio player measures arrival jitter with it, the echo
// adapter predicts the capture clock, the video playout queue averages frame times.
//
// Thread safety: a plain value owned by one thread.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace morvelta {

class TimeSeries {
 public:
  // Capacities come from peer-controlled sizes (frames in 30 s of audio): bounded.
  static constexpr int32_t kMaxCapacity = 1 << 20;

  TimeSeries() = default;

  // Drops the old values and makes room for `capacity`; count 0, enabled. A capacity outside
  // 1..kMaxCapacity is refused: the series is then empty and disabled.
  bool Reset(int32_t capacity);
  // Count 0; the capacity and the enabled state stay.
  void Clear() { count_ = 0; }
  // Ignored while the series is disabled.
  void Push(int32_t value);

  // The window's mean plus 0.5, truncated toward zero. False when disabled, empty, or when
  // fewer than two values are held by a series of capacity above 5.
  bool Average(int32_t* out) const;
  // The least-squares line through the window. Refused when disabled, when count <
  // capacity / 50, when count < 5 unless capacity < 6, or when the line is not determined
  // (every x coordinate 0, or a zero determinant).
  bool Fit(double* intercept, double* slope) const;
  // slope * x + intercept truncated toward zero; -1 when disabled or the fit fails.
  int64_t Predict(int64_t x) const;
  // The root-mean-square distance of the window's values from the line plus 0.5, truncated;
  // -1 when disabled or the fit fails.
  int64_t Jitter() const;

  bool enabled() const { return enabled_; }
  int32_t capacity() const { return static_cast<int32_t>(values_.size()); }
  // Values pushed since the last Reset or Clear, not limited to the capacity. 64-bit so
  // that a series fed for years cannot overflow.
  int64_t count() const { return count_; }

 private:
  int64_t WindowSize() const;
  int32_t At(int64_t k) const { return values_[static_cast<size_t>(k % capacity())]; }

  std::vector<int32_t> values_;
  int64_t count_ = 0;
  bool enabled_ = false;
};

}  // namespace morvelta
