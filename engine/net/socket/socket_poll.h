#pragma once

// The one wait of the blocking socket helpers: poll() on a socket together with the
// socket's cancel eventfd, within a budget.

#include <cstdint>

#include "engine/net/socket/budget_timer.h"

namespace morvelta {

enum class PollOutcome { kReady, kTimedOut, kCancelled, kFailed };

// Waits until `fd` reports one of `events` (or an error or hang-up, which the caller's
// next call reports), the cancel descriptor becomes readable, or the budget ends (the timer
// is then expired). revents receives what poll() reported for fd.
PollOutcome PollSocket(int fd, short events, int cancel_fd, BudgetTimer& timer,
                       short* revents = nullptr);

// Sleeps up to pause_ms, but no longer than the budget allows; false when cancelled.
bool PauseUnlessCancelled(int cancel_fd, uint32_t pause_ms, const BudgetTimer& timer);

}  // namespace morvelta
