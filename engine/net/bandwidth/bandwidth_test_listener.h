#pragma once

// BandwidthTestListener: told about every step of a bandwidth test, and able to stop it.
//
// Threads: OnEvent on the test's runner thread, OnSendDelay on its sender thread and
// OnReceiveDelay on its receiver thread, so the delay calls may come at the same time as an
// event. None of them comes after the test's handle has been joined. None may block for long,
// nor join or destroy the test's handle.

#include <cstdint>

#include "engine/core/endpoint/endpoint.h"
#include "engine/net/bandwidth/bandwidth_test_result.h"

namespace morvelta {

class BandwidthTestListener {
 public:
  virtual ~BandwidthTestListener() = default;

  // `event`: kBwtEvent*. `result`: the test's result record for event 0, else null.
  // `endpoint`: the connect entry about to be tried for event 2, else null. `argument`: the
  // direction (events 1, 3, 4, 5, 6, 12), the attempt number from 1 (event 2), the reply's
  // result byte or 0 without a reply (event 7), else 0. False ends the test (answer 7).
  virtual bool OnEvent(int event, const BandwidthTestResult* result, const Endpoint* endpoint,
                       long argument) = 0;
  // After every packet but the first of each direction: the sender's or receiver's elapsed
  // time and that packet's delay, both in ms.
  virtual void OnSendDelay(uint32_t elapsed_ms, int32_t delay_ms) = 0;
  virtual void OnReceiveDelay(uint32_t elapsed_ms, int32_t delay_ms) = 0;
};

}  // namespace morvelta
