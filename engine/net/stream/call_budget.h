#pragma once

// CallBudget: the millisecond budget of one Send or Receive, handed down to the socket calls
// that decrease it themselves. The clock is read only around the waits of the call itself (for
// a connection, for a mutex), so that a frame that needs no wait costs no clock reads beyond
// the socket's own.
//
// Not thread-safe: it lives on the stack of the call that owns the budget.

#include <cstdint>
#include <mutex>

#include "platform/sys/clock.h"
#include "platform/sys/event.h"

namespace morvelta {

class CallBudget {
 public:
  // A null budget counts as 0; all ones never runs out. The caller's budget is written back
  // when the call ends.
  CallBudget(uint32_t* budget_ms, const kx::Clock& clock);
  ~CallBudget();
  CallBudget(const CallBudget&) = delete;
  CallBudget& operator=(const CallBudget&) = delete;

  // What the call was given.
  uint32_t given() const { return given_; }
  // What is left, for a socket call to decrease.
  uint32_t* left() { return &left_; }
  void Expire();

  // Waits for the event within what is left; false (and nothing left) on a time-out.
  bool Wait(kx::Event& event);
  // Takes the mutex within what is left; false (and nothing left) on a time-out.
  bool Lock(std::unique_lock<std::timed_mutex>& lock);

 private:
  void Charge(uint32_t start_ms);

  uint32_t* budget_;
  const kx::Clock& clock_;
  uint32_t given_;
  uint32_t left_;
  bool unlimited_;
};

}  // namespace morvelta
