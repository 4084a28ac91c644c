#pragma once

// What StartBandwidthTest is asked to do. The name is copied for the runner; the result
// record, the slot and the listener stay the caller's and must outlive the test's handle.

#include "engine/net/bandwidth/bandwidth_test_listener.h"
#include "engine/net/bandwidth/bandwidth_test_result.h"

namespace morvelta {

struct BandwidthTestRequest {
  // Optional: receives StartBandwidthTest's refusal (1, 2) or the runner's answer (0..7).
  int* result_slot = nullptr;
  // Required: the server endpoint whose connect entries are tried (1..255 characters).
  const char* server_name = nullptr;
  // Required: zeroed at the start, then written by the runner thread only.
  BandwidthTestResult* result = nullptr;
  // Optional: without one every event lets the test go on.
  BandwidthTestListener* listener = nullptr;
  int mode = 0;          // kBwtMode*
  int duration_s = 0;    // within the configured range (4..120)
  int packet_bytes = 0;  // 32..32768
  int interval_ms = 0;   // 0..1000; 0 sends unpaced
};

}  // namespace morvelta
