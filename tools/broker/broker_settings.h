#pragma once

// The switches a control connection flips during a run.
//
// Threads: any thread.

#include <atomic>
#include <cstdint>

namespace kxbroker {

struct BrokerSettings {
  // Nothing is written to clients (no envelopes, no keep-alives); hellos are still answered.
  std::atomic<bool> silent{false};
  std::atomic<bool> keepalives{true};
  // The stream relay passes its senders' keep-alive frames on (else drops them).
  std::atomic<bool> stream_keepalives_forwarded{true};
  // The stream relay drops every n-th video piece (track 2) of each send connection; 0 none.
  // A test's lossy link, so that a receiver's key-frame request can be seen.
  std::atomic<uint32_t> video_drop_every{0};
};

}  // namespace kxbroker
