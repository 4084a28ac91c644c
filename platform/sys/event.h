#pragma once

// A Windows-style event on an eventfd, so that it can sit in one poll() set with sockets
// and a thread's message queue (see WaitAny).
//
// An auto-reset event is consumed by the one waiter that reads it after poll() reported it
// readable; a waiter whose read finds the counter already drained lost the race and waits
// again. Several Set() calls before a wait add up in the counter and are drained by one read,
// so they collapse into one signal, as on Windows. A manual-reset event stays readable until
// Reset() drains it.
//
// Thread safety: Set, Reset, Wait and TryConsume may be called from any thread. The object
// itself must outlive every wait that uses it.

#include <cstdint>

#include "platform/sys/unique_fd.h"

namespace kx {

// A wait time of all ones waits without limit, as INFINITE does.
inline constexpr uint32_t kInfinite = 0xFFFFFFFF;

class Event {
 public:
  enum class Mode { kAutoReset, kManualReset };

  Event(Mode mode, bool initially_set);
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  // False when no eventfd could be made (descriptor limit); every wait on it then fails.
  bool valid() const { return fd_.valid(); }
  bool manual_reset() const { return mode_ == Mode::kManualReset; }
  int fd() const { return fd_.get(); }

  void Set();
  void Reset();

  // True when the event was signalled within timeout_ms (kInfinite waits without limit);
  // an auto-reset event is consumed by it.
  bool Wait(uint32_t timeout_ms);

  // Whether the event is signalled now, without consuming it.
  bool IsSet() const;

  // Called by a waiter after poll() reported the fd readable. Auto-reset: takes the signal,
  // or answers false when another waiter took it first. Manual-reset: true (it stays set).
  bool TryConsume();

 private:
  UniqueFd fd_;
  Mode mode_;
};

}  // namespace kx
