#pragma once

// RetiredTests: the bandwidth tests of network tests that a new one replaced while they were
// still ending (a connect attempt, the wait for their packet threads). Each is cancelled and
// ended on a thread of its own, so that the owner, the session thread, never waits for one; the
// owner waits for them all only when it goes (they use its clock).
//
// Threads: the owner's thread.

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "engine/net/bandwidth/bandwidth_test_handle.h"
#include "engine/net/bandwidth/bandwidth_test_result.h"

namespace morvelta {

// One network test's bandwidth test and the record its runner writes, which must stay until
// the test has ended.
struct NetworkTestRun {
  BandwidthTestResult result{};
  // Declared after the record: destroyed (stopped and joined) first.
  std::unique_ptr<BandwidthTestHandle> test;
};

class RetiredTests {
 public:
  RetiredTests() = default;
  // Waits for every retired test.
  ~RetiredTests() { JoinAll(); }
  RetiredTests(const RetiredTests&) = delete;
  RetiredTests& operator=(const RetiredTests&) = delete;

  // Silences the run's test (no event of it comes after this returns) and ends it on a thread
  // of its own; here when no thread can be had.
  void Retire(std::unique_ptr<NetworkTestRun> run);
  void JoinAll();

 private:
  struct Ending {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  // Joins the threads whose test has ended.
  void Reap();

  std::vector<Ending> ending_;
};

}  // namespace morvelta
