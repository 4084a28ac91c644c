/*
 * Takes the start tick at construction, works out each answer from it, and on destruction writes
 * the rest back through the caller's pointer, so the next timer on that budget continues from
 * there.
 */
#include "engine/net/socket/budget_timer.h"

#include <algorithm>
#include <limits>

#include "engine/net/socket/socket_constants.h"

namespace morvelta {

BudgetTimer::BudgetTimer(uint32_t* budget_ms, const kx::Clock& clock)
    : budget_(budget_ms),
      start_budget_ms_(budget_ms != nullptr ? *budget_ms : 0),
      start_tick_ms_(clock.NowMs()),
      clock_(clock),
      unlimited_(start_budget_ms_ == kUnlimitedBudgetMs) {}

BudgetTimer::~BudgetTimer() {
  if (budget_ == nullptr || unlimited_) return;
  *budget_ = expired_ ? 0 : RemainingMs();
}

uint32_t BudgetTimer::RemainingMs() const {
  if (unlimited_) return kUnlimitedBudgetMs;
  if (expired_) return 0;
  const uint32_t spent = kx::ElapsedMs(clock_.NowMs(), start_tick_ms_);
  // Clamped, as the unsigned difference would wrap: of 100 ms, 30 spent leaves 70 and 130 spent
  // leaves 0.
  return spent >= start_budget_ms_ ? 0 : start_budget_ms_ - spent;
}

int BudgetTimer::PollTimeoutMs() const {
  if (unlimited_) return -1;
  // Capped at INT_MAX, since a negative timeout would make poll wait without end.
  return static_cast<int>(
      std::min<uint32_t>(RemainingMs(), static_cast<uint32_t>(std::numeric_limits<int>::max())));
}

}  // namespace morvelta
