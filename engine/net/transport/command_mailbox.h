#pragma once

// CommandMailbox: hands one TransportCommand at a time to the transport thread. The caller
// (holding the transport's command lock, so one command at a time) places the command, sets
// the auto-reset command event (which the transport thread waits on) and waits without limit
// for the auto-reset done event. The slot is passed under a mutex, so that the command's
// fields and its result are seen whole on either side.
//
// Threads: Issue from any thread but the transport thread; Take and Done on the transport
// thread.

#include <mutex>

#include "engine/net/transport/transport_command.h"
#include "platform/sys/event.h"

namespace morvelta {

class CommandMailbox {
 public:
  kx::Event& command_event() { return command_; }

  // Places `command`, wakes the transport thread and waits until it was served.
  void Issue(TransportCommand& command);
  // The command placed (null when none).
  TransportCommand* Take();
  // Ends the command taken last and releases its caller.
  void Done();
  // Drops stale signals before a new transport thread starts.
  void Reset();

 private:
  std::mutex mutex_;
  TransportCommand* slot_ = nullptr;
  kx::Event command_{kx::Event::Mode::kAutoReset, false};
  kx::Event done_{kx::Event::Mode::kAutoReset, false};
};

}  // namespace morvelta
