#pragma once

// Charges the time a blocking socket call spends to the caller's millisecond budget.
//
// A budget is shared along a chain of calls (connect, handshake send, handshake receive):
// each call waits at most what is left and leaves the rest for the next. The budget never
// goes below 0; a wait that timed out sets it to 0; all ones never runs out and is left
// unchanged. Time is read from the injected clock in 32-bit ticks, so the wrap is harmless.
//
// Not thread-safe: it lives on the stack of the one call that owns the budget.

#include <cstdint>

#include "platform/sys/clock.h"

namespace morvelta {

class BudgetTimer {
 public:
  // A null budget counts as 0 (every wait is a poll).
  BudgetTimer(uint32_t* budget_ms, const kx::Clock& clock);
  ~BudgetTimer();
  BudgetTimer(const BudgetTimer&) = delete;
  BudgetTimer& operator=(const BudgetTimer&) = delete;

  bool unlimited() const { return unlimited_; }
  // Milliseconds left now (kUnlimitedBudgetMs when unlimited).
  uint32_t RemainingMs() const;
  // The poll() timeout for what is left: -1 when unlimited.
  int PollTimeoutMs() const;
  bool Exhausted() const { return !unlimited_ && RemainingMs() == 0; }
  // A wait timed out: the budget is used up.
  void Expire() { expired_ = true; }

 private:
  uint32_t* budget_;
  uint32_t start_budget_ms_;
  uint32_t start_tick_ms_;
  const kx::Clock& clock_;
  bool unlimited_;
  bool expired_ = false;
};

}  // namespace morvelta
