#pragma once

// The connect thread of a stream channel in state 2: dials the target endpoint, sends the
// hello, reads the reply and hands the connection to the channel it was started for, found
// again by number and kind under the list lock. A channel that was reset, restarted or
// destroyed meanwhile gets nothing; the connection is closed. Such a channel also cancels the
// dial, which ends a connect attempt in progress at once.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/net/connect/connect_cancel.h"

namespace morvelta {

struct StreamDial {
  uint64_t number = 0;
  int kind = 0;
  uint64_t generation = 0;     // the start this dial serves
  std::vector<uint8_t> hello;  // the whole handshake; empty when it could not be built
  std::string target;
  uint32_t timeout_ms = 0;  // the budget of the connect and the handshake together
  bool tune = false;
  // Cancelled by the channel when the start is over (a reset, a restart, its destruction).
  std::shared_ptr<ConnectCancel> cancel;
};

// Runs on the connect thread.
void RunStreamDial(const StreamDial& dial);

}  // namespace morvelta
