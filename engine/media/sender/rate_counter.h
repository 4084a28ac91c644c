#pragma once

// RateCounter: sums and counts of a few quantities over windows of 4000 ms, read per second.
// The sender keeps the ms its writes were blocked (entry 0) and the bytes it wrote (entry 1).
// A window younger than 2000 ms is too short to say much, so the previous one answers then.
//
// Threads: the send thread only.

#include <array>
#include <cstdint>

#include "platform/sys/clock.h"

namespace morvelta {

class RateCounter {
 public:
  static constexpr int kEntries = 4;
  static constexpr uint32_t kWindowMs = 4000;
  static constexpr uint32_t kShortWindowMs = 2000;

  explicit RateCounter(const kx::Clock& clock);

  // Adds `value` to `entry` (ignored outside 0..3); the window rolls over first when it is
  // older than 4000 ms.
  void Add(int32_t value, int entry);
  // Per second over the current window, or the previous one while the current is short; 0
  // for an entry outside 0..3.
  double SumPerSecond(int entry) const;
  double CountPerSecond(int entry) const;
  void Reset();

 private:
  using Row = std::array<int32_t, kEntries>;
  double PerSecond(const Row& current, const Row& previous, int entry) const;

  const kx::Clock& clock_;
  Row counts_{};
  Row sums_{};
  Row previous_counts_{};
  Row previous_sums_{};
  uint32_t last_add_ms_ = 0;
  uint32_t window_start_ms_ = 0;
};

}  // namespace morvelta
