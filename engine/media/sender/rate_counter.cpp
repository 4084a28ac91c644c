/*
 * Collects sums and counts in a current window and turns either into a per-second figure. Windows
 * roll over only inside Add, and reads measure up to the last Add, not up to now, so figures stand
 * still while nothing is added.
 */
#include "engine/media/sender/rate_counter.h"

namespace morvelta {

RateCounter::RateCounter(const kx::Clock& clock) : clock_(clock) { Reset(); }

void RateCounter::Reset() {
  counts_ = sums_ = previous_counts_ = previous_sums_ = Row{};
  last_add_ms_ = window_start_ms_ = clock_.NowMs();
}

void RateCounter::Add(int32_t value, int entry) {
  if (entry < 0 || entry >= kEntries) return;
  const uint32_t now = clock_.NowMs();
  last_add_ms_ = now;
  if (kx::ElapsedMs(now, window_start_ms_) > kWindowMs) {
    previous_counts_ = counts_;
    previous_sums_ = sums_;
    counts_ = sums_ = Row{};
    window_start_ms_ = now;
  }
  const auto index = static_cast<size_t>(entry);
  sums_[index] += value;
  counts_[index] += 1;
}

double RateCounter::PerSecond(const Row& current, const Row& previous, int entry) const {
  if (entry < 0 || entry >= kEntries) return 0;
  const auto index = static_cast<size_t>(entry);
  const uint32_t elapsed = kx::ElapsedMs(last_add_ms_, window_start_ms_);
  // A sum of 3000 after 2500 ms gives 1200 per second. At 1500 ms the previous row answers
  // instead, which also keeps an elapsed time of 0 out of the division.
  if (elapsed > kShortWindowMs) return static_cast<double>(current[index]) * 1000.0 / elapsed;
  return static_cast<double>(previous[index]) * 1000.0 / kWindowMs;
}

double RateCounter::SumPerSecond(int entry) const {
  return PerSecond(sums_, previous_sums_, entry);
}

double RateCounter::CountPerSecond(int entry) const {
  return PerSecond(counts_, previous_counts_, entry);
}

}  // namespace morvelta
