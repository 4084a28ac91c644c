#pragma once

// The switches a control connection flips during a run.
//
// Threads: any thread.

#include <atomic>

namespace kxbroker {

struct BrokerSettings {
  // Nothing is written to clients (no envelopes, no keep-alives); hellos are still answered.
  std::atomic<bool> silent{false};
  std::atomic<bool> keepalives{true};
  // The stream relay passes its senders' keep-alive frames on (else drops them).
  std::atomic<bool> stream_keepalives_forwarded{true};
};

}  // namespace kxbroker
