#include "engine/session/request_timer_table.h"

#include <utility>

namespace morvelta {

RequestTimerTable::RequestTimerTable(kx::Clock& clock, kx::Random& random)
    : clock_(clock), random_(random) {}

void RequestTimerTable::SetAction(int32_t type, Action action) {
  if (type <= kTimerNone) return;
  if (action) {
    actions_[type] = std::move(action);
  } else {
    actions_.erase(type);
  }
}

bool RequestTimerTable::Arm(int32_t type) {
  const uint32_t timeout_ms = RequestTimeoutMs(type, false);
  if (timeout_ms == 0) return false;
  return Arm(type, timeout_ms);
}

bool RequestTimerTable::Arm(int32_t type, uint32_t timeout_ms) {
  if (type <= kTimerNone) return false;
  std::size_t index = Find(type);
  if (index == count_) {
    if (count_ == slots_.size()) return false;
    ++count_;
  }
  const uint32_t now_ms = clock_.NowMs();
  const uint32_t jitter_ms = random_.NextBelow(kTimerJitterSpanMs);
  // Unsigned arithmetic: wraps with the tick.
  slots_[index] = Slot{type, now_ms + timeout_ms + jitter_ms - kTimerJitterHalfMs};
  return true;
}

bool RequestTimerTable::IsDue(int32_t type) const {
  const std::size_t index = Find(type);
  if (index == count_) return true;
  return Reached(clock_.NowMs(), slots_[index].deadline_ms);
}

void RequestTimerTable::Cancel(int32_t type) {
  std::size_t kept = 0;
  for (std::size_t i = 0; i < count_; ++i) {
    if (slots_[i].type != type) slots_[kept++] = slots_[i];
  }
  for (std::size_t i = kept; i < count_; ++i) slots_[i] = Slot{};
  count_ = kept;
}

void RequestTimerTable::ExpiryPass() {
  const uint32_t now_ms = clock_.NowMs();
  // The expired types are noted first: an action that arms or cancels timers moves slots,
  // and a walk over moving slots would skip one or run one twice.
  std::array<int32_t, kRequestTimerSlots> expired{};
  std::size_t expired_count = 0;
  for (std::size_t i = 0; i < count_; ++i) {
    if (Passed(now_ms, slots_[i].deadline_ms)) expired[expired_count++] = slots_[i].type;
  }
  for (std::size_t i = 0; i < expired_count; ++i) {
    const int32_t type = expired[i];
    // An earlier action may have cancelled this timer or armed it anew.
    const std::size_t index = Find(type);
    if (index == count_ || !Passed(now_ms, slots_[index].deadline_ms)) continue;
    Cancel(type);
    const auto action = actions_.find(type);
    if (action != actions_.end()) action->second();
  }
}

void RequestTimerTable::ArmPeriodic(bool online) {
  for (const RequestTimerType type : kPeriodicTimerTypes) {
    // Only a type the pass removed (or never armed): one whose deadline is exactly now is
    // due but not yet expired, and arming it again would skip its action for a whole period.
    if (Find(type) == count_) Arm(type, RequestTimeoutMs(type, online));
  }
}

std::optional<uint32_t> RequestTimerTable::DeadlineOf(int32_t type) const {
  const std::size_t index = Find(type);
  if (index == count_) return std::nullopt;
  return slots_[index].deadline_ms;
}

int32_t RequestTimerTable::TypeAt(std::size_t index) const {
  return index < count_ ? slots_[index].type : kTimerNone;
}

std::size_t RequestTimerTable::Find(int32_t type) const {
  for (std::size_t i = 0; i < count_; ++i) {
    if (slots_[i].type == type) return i;
  }
  return count_;
}

}  // namespace morvelta
