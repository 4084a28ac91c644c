#include "engine/net/stream/call_budget.h"

#include <chrono>

#include "engine/net/socket/socket_constants.h"

namespace morvelta {

CallBudget::CallBudget(uint32_t* budget_ms, const kx::Clock& clock)
    : budget_(budget_ms),
      clock_(clock),
      given_(budget_ms != nullptr ? *budget_ms : 0),
      left_(given_),
      unlimited_(given_ == kUnlimitedBudgetMs) {}

CallBudget::~CallBudget() {
  if (budget_ != nullptr && !unlimited_) *budget_ = left_;
}

void CallBudget::Expire() {
  if (!unlimited_) left_ = 0;
}

void CallBudget::Charge(uint32_t start_ms) {
  if (unlimited_) return;
  const uint32_t spent = kx::ElapsedMs(clock_.NowMs(), start_ms);
  left_ = spent >= left_ ? 0 : left_ - spent;
}

bool CallBudget::Wait(kx::Event& event) {
  if (left_ == 0) {
    if (event.IsSet()) return true;
    Expire();
    return false;
  }
  const uint32_t start_ms = clock_.NowMs();
  const bool set = event.Wait(unlimited_ ? kx::kInfinite : left_);
  Charge(start_ms);
  if (!set) Expire();
  return set;
}

bool CallBudget::Lock(std::unique_lock<std::timed_mutex>& lock) {
  if (lock.try_lock()) return true;
  if (left_ == 0) return false;
  const uint32_t start_ms = clock_.NowMs();
  // Against the system clock: the steady-clock form waits in pthread_mutex_clocklock, which the
  // thread sanitizer of this toolchain does not see, so every lock taken so would look missing.
  // The time charged is still measured on the injected clock.
  const bool locked =
      lock.try_lock_until(std::chrono::system_clock::now() + std::chrono::milliseconds(left_));
  Charge(start_ms);
  if (!locked) Expire();
  return locked;
}

}  // namespace morvelta
