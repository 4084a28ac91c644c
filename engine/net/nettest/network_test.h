#pragma once

// NetworkTest: the session's network test. Start runs a bandwidth test of both directions at
// once against a server endpoint (8 s, 1280-byte packets every millisecond) and turns each of
// its events into a numbered log line, announced to the program's window with WM_KX_NETTEST
// (wParam the line's key, lParam its KXT_* state) and fetched by key with Get. A finished test
// leaves a result table for the session (posted to the session thread as WM_KX_NETTEST 0, 0)
// and, finished or failed, the stored "NetworkTest" record of the current server. In wizard
// mode the test stops once every stored entry of the server has been tried.
//
// Threads: the owner's thread (the session) calls Start, Get, SetWizardMode and destroys the
// object; Stop may come from any thread. The listener calls come on the bandwidth test's
// threads; the log, the table and the window are guarded by the lock, which Get takes too. A
// Start that finds the last test still ending does not wait for it: that test is cancelled, so
// none of its events comes after, and ends on a thread of its own. The destructor cancels a
// running test and waits for it and for those, so no event reaches a freed object.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "engine/net/bandwidth/bandwidth_test_config.h"
#include "engine/net/bandwidth/bandwidth_test_handle.h"
#include "engine/net/bandwidth/bandwidth_test_listener.h"
#include "engine/net/bandwidth/bandwidth_test_request.h"
#include "engine/net/nettest/network_test_log.h"
#include "engine/net/nettest/retired_tests.h"
#include "morvelta/morvelta.h"
#include "platform/sys/clock.h"
#include "platform/sys/critical_section.h"
#include "platform/sys/thread_queue.h"

namespace morvelta {

// Starts the bandwidth test a network test runs; null when it could not start.
using BandwidthTestStarter =
    std::function<std::unique_ptr<BandwidthTestHandle>(const BandwidthTestRequest& request)>;

class NetworkTest final : public BandwidthTestListener {
 public:
  // `session_thread`: where the finished test's WM_KX_NETTEST (0, 0) goes (0: nowhere).
  // Without a starter the real bandwidth test runs with `config`.
  NetworkTest(const kx::Clock& clock, kx::ThreadId session_thread,
              const BandwidthTestConfig& config = {}, BandwidthTestStarter starter = {});
  ~NetworkTest() override;
  NetworkTest(const NetworkTest&) = delete;
  NetworkTest& operator=(const NetworkTest&) = delete;

  // 0 started, 1 a test is active already, 3 no server name (none given and no HomeBroker
  // stored for the current server), 4 the bandwidth test could not start. `window` (copied)
  // receives the lines' posts; null posts nowhere.
  int Start(const KXWindow* window, const char* server_name);
  // The running test ends at its next event. Answers 0.
  int Stop();
  // Key 0: the record zeroed and filled from the stored result (left zeroed when there is
  // none); answers 0. Another key: its log line, 0; 1 (record untouched) when there is none.
  int Get(NetworkTestRecord* record, uint32_t key) const;
  void SetWizardMode(bool on) { wizard_.store(on, std::memory_order_relaxed); }

  bool active() const { return active_.load(std::memory_order_acquire); }
  // The last result table (empty before the first finished test).
  std::string ReportText() const;

  bool OnEvent(int event, const BandwidthTestResult* result, const Endpoint* endpoint,
               long argument) override;
  void OnSendDelay(uint32_t /*elapsed_ms*/, int32_t /*delay_ms*/) override {}
  void OnReceiveDelay(uint32_t /*elapsed_ms*/, int32_t /*delay_ms*/) override {}

 private:
  // Cancels the last test and waits for it; without the lock.
  void EndRunningTest();
  // The record of the running test (zero before the first). Under the lock.
  const BandwidthTestResult& Record() const;
  // The line's text and state for one event; may clear the running flag. Under the lock.
  int DescribeEvent(int event, const BandwidthTestResult* result, const Endpoint* endpoint,
                    long argument, NetworkTestRecord& line);
  // Table, stored record and posts for a line of `state`. Under the lock.
  void Notify(uint32_t key, int state);

  const kx::Clock& clock_;
  const kx::ThreadId session_thread_;
  const BandwidthTestConfig config_;
  const BandwidthTestStarter starter_;

  mutable kx::CriticalSection lock_;
  std::string report_;
  KXWindow window_{};
  // The running test's record, written by its runner (it lives in test_).
  const BandwidthTestResult* result_ = nullptr;
  std::atomic<bool> running_{false};
  std::atomic<bool> active_{false};
  uint32_t start_ms_ = 0;
  uint32_t progress_start_ms_ = 0;
  uint32_t duration_ms_ = 0;
  NetworkTestLog log_;
  std::atomic<bool> wizard_{false};
  int connect_count_ = 0;
  std::string server_name_;

  // The owner's thread only.
  std::unique_ptr<NetworkTestRun> test_;
  RetiredTests retired_;
};

}  // namespace morvelta
