#pragma once

// RequestTimerTable: the session's watch over its outstanding requests and the pace of its
// periodic jobs. A request arms the timer of its type when it is sent, its answer cancels it,
// and a timer that runs out starts the action its owner attached to the type. The table
// knows nothing of the session: actions are callbacks.
//
// Deadlines are 32-bit millisecond ticks compared as signed differences, so the table works
// across the tick's wrap. Each deadline is jittered by -50..+49 ms.
//
// Threads: owned by the session thread, which arms, cancels and runs the tick; not for use
// from other threads. Actions run on that thread, inside ExpiryPass, and may arm and cancel
// timers (but not replace actions).

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>

#include "engine/session/session_constants.h"
#include "platform/sys/clock.h"
#include "platform/sys/random.h"

namespace morvelta {

class RequestTimerTable {
 public:
  using Action = std::function<void()>;

  RequestTimerTable(kx::Clock& clock, kx::Random& random);
  RequestTimerTable(const RequestTimerTable&) = delete;
  RequestTimerTable& operator=(const RequestTimerTable&) = delete;

  // What runs when a timer of `type` (above 0) expires; an empty action removes it.
  void SetAction(int32_t type, Action action);

  // Arms `type` with its own time-out (the keep-alive's offline one). False for a type that
  // is never armed, or when every slot is taken by other types.
  bool Arm(int32_t type);
  // Arms any type above 0 with the given time-out: the slot that holds the type already (its
  // deadline moves), else the first free one. False when there is none.
  bool Arm(int32_t type, uint32_t timeout_ms);

  // True when the type is not armed, or its deadline has come.
  bool IsDue(int32_t type) const;
  // Removes the type's timer; later slots move up.
  void Cancel(int32_t type);

  // Runs the action of every timer whose deadline has passed, once, and removes it (before
  // its action runs, so an action may arm its own type again). The clock is read once.
  void ExpiryPass();
  // Arms each periodic type that is not armed (after the pass: that ran out), the keep-alive
  // for the link state given.
  void ArmPeriodic(bool online);
  // The session's tick: the expiry pass, then the periodic arming.
  void Tick(bool online) {
    ExpiryPass();
    ArmPeriodic(online);
  }

  std::size_t armed_count() const { return count_; }
  // The deadline of an armed type.
  std::optional<uint32_t> DeadlineOf(int32_t type) const;
  // The type in slot `index`, kTimerNone past the armed ones.
  int32_t TypeAt(std::size_t index) const;

 private:
  struct Slot {
    int32_t type = kTimerNone;
    uint32_t deadline_ms = 0;
  };

  // Index of the type's slot, or count_.
  std::size_t Find(int32_t type) const;
  static bool Reached(uint32_t now_ms, uint32_t deadline_ms) {
    return static_cast<int32_t>(now_ms - deadline_ms) >= 0;
  }
  static bool Passed(uint32_t now_ms, uint32_t deadline_ms) {
    return static_cast<int32_t>(now_ms - deadline_ms) > 0;
  }

  kx::Clock& clock_;
  kx::Random& random_;
  // Armed slots first; count_ of them.
  std::array<Slot, kRequestTimerSlots> slots_{};
  std::size_t count_ = 0;
  std::map<int32_t, Action> actions_;
};

}  // namespace morvelta
