#pragma once

// The durations of the bandwidth test. The engine runs with the defaults; tests shorten them
// so that a packet phase takes about a second and a silent server does not hold a test for
// half a minute.

#include <cstdint>

namespace morvelta {

struct BandwidthTestConfig {
  // The durations a request may ask for, in seconds.
  uint32_t min_duration_s = 4;
  uint32_t max_duration_s = 120;
  // The network test's fixed duration.
  uint32_t network_test_duration_s = 8;
  // How long the runner waits for its packet threads after closing their sockets before it
  // leaves them behind.
  uint32_t packet_thread_wait_ms = 10000;
  // One control connection's budget for connecting and its hellos, and what is left of it
  // once an entry other than the first has answered.
  uint32_t control_budget_ms = 30000;
  uint32_t control_budget_after_first_entry_ms = 20000;
};

}  // namespace morvelta
