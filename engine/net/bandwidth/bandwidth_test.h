#pragma once

// StartBandwidthTest: measures the path to a server endpoint on a runner thread of its own,
// reporting every step to a BandwidthTestListener, and hands back the running test.
//
// The handle owns the runner. Join waits for the runner, which itself waits for a proxy
// question until the prompt is cancelled; a cancelled connect attempt, hello, sample or packet
// phase ends at once, since the test's connects are cancelled, its sockets closed and its
// sleeps woken.
//
// Threads: StartBandwidthTest and the handle's Join and destructor on the owner's thread,
// Cancel from any thread.

#include <atomic>
#include <memory>
#include <thread>

#include "engine/net/bandwidth/bandwidth_test_config.h"
#include "engine/net/bandwidth/bandwidth_test_handle.h"
#include "engine/net/bandwidth/bandwidth_test_request.h"
#include "engine/net/bandwidth/cancel_signal.h"
#include "platform/sys/clock.h"

namespace morvelta {

class BandwidthRunner;

class BandwidthTest final : public BandwidthTestHandle {
 public:
  // Use StartBandwidthTest.
  BandwidthTest(std::unique_ptr<BandwidthRunner> runner, std::shared_ptr<CancelSignal> cancel,
                int* result_slot);
  // Cancels and joins.
  ~BandwidthTest() override;
  BandwidthTest(const BandwidthTest&) = delete;
  BandwidthTest& operator=(const BandwidthTest&) = delete;

  void Cancel() override;
  void Silence() override;
  void Join() override;

  // The runner's answer (kBwtAnswer*), kBwtAnswerRunning until it has ended.
  int answer() const { return answer_.load(std::memory_order_acquire); }

  // Starts the runner thread; false when it could not be made.
  bool Launch();

 private:
  void RunnerMain();

  const std::unique_ptr<BandwidthRunner> runner_;
  const std::shared_ptr<CancelSignal> cancel_;
  int* const result_slot_;
  std::atomic<int> answer_;
  std::thread thread_;
};

// Checks the request (a result record and a name of 1..255 characters are required; duration,
// packet size and interval within their ranges), zeroes the result record and starts the
// runner with a copy of the request. Null when refused, after storing 1 (bad arguments) or
// 2 (no memory or no thread) in the result slot when one is given. The mode is the runner's
// to check: a bad one ends the test at once with answer 1.
std::unique_ptr<BandwidthTest> StartBandwidthTest(const BandwidthTestRequest& request,
                                                  const kx::Clock& clock,
                                                  const BandwidthTestConfig& config = {});

}  // namespace morvelta
