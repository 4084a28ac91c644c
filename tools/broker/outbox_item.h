#pragma once

// What waits in a client's outbox for its read link.
//
// Threads: a plain value; whoever holds it.

#include <cstdint>
#include <vector>

#include "tools/broker/stream_connection.h"

namespace kxbroker {

struct OutboxItem {
  std::vector<uint8_t> bytes;
  SteadyTime queued_at;
  // Bytes pushed by the control connection as they are: neither aged nor returned.
  bool raw = false;
};

}  // namespace kxbroker
