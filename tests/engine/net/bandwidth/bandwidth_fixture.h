#pragma once

// A private store with the server's connect entries, an initialised net core (NetConnect needs
// one) on loopback addresses only, and a listener that records every event of a test.

#include <dirent.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/config/config_key.h"
#include "engine/core/endpoint/endpoint_list.h"
#include "engine/net/bandwidth/bandwidth_test_config.h"
#include "engine/net/bandwidth/bandwidth_test_listener.h"
#include "engine/net/core/net_core.h"
#include "engine/net/socket/local_addresses.h"
#include "platform/sys/event.h"
#include "tests/engine/core/config/config_store_fixture.h"

namespace morvelta::testing {

inline constexpr char kBwtServerName[] = "BWTS:1";

// Durations short enough for tests: packet phases of one second, hellos that give up after
// a second and a half, packet threads awaited for two.
inline BandwidthTestConfig ShortBandwidthConfig() {
  BandwidthTestConfig config;
  config.min_duration_s = 1;
  config.network_test_duration_s = 1;
  config.packet_thread_wait_ms = 2000;
  config.control_budget_ms = 1500;
  config.control_budget_after_first_entry_ms = 1500;
  return config;
}

inline Endpoint LoopbackEntry(uint16_t port, const char* protocol = "Tcp") {
  return Endpoint("127.0.0.1", port, protocol, nullptr, 0, nullptr, nullptr, 0, nullptr, 0, nullptr,
                  nullptr);
}

// Threads of this process now; one that was just joined may still be listed for a moment.
inline size_t ProcessThreadCount() {
  size_t count = 0;
  if (DIR* dir = ::opendir("/proc/self/task")) {
    while (const dirent* entry = ::readdir(dir)) {
      if (entry->d_name[0] != '.') ++count;
    }
    ::closedir(dir);
  }
  return count;
}

// The thread count once it is at most `at_most`, or whatever it is after `timeout`.
inline size_t ThreadCountWithin(size_t at_most, std::chrono::milliseconds timeout) {
  const auto give_up = std::chrono::steady_clock::now() + timeout;
  size_t count = ProcessThreadCount();
  while (count > at_most && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    count = ProcessThreadCount();
  }
  return count;
}

struct SeenEvent {
  int event = 0;
  long argument = 0;
  bool has_result = false;
  BandwidthTestResult result{};
  std::string host;
  uint16_t port = 0;
  std::string protocol;
  std::chrono::steady_clock::time_point at;
};

// Records every call; answers false at the `refuse_occurrence`-th event numbered
// `refuse_event`; signals `reached` at the first `signal_event`.
class RecordingListener : public BandwidthTestListener {
 public:
  static constexpr uint32_t kHoldLimitMs = 10000;

  bool OnEvent(int event, const BandwidthTestResult* result, const Endpoint* endpoint,
               long argument) override {
    SeenEvent seen;
    seen.event = event;
    seen.argument = argument;
    seen.at = std::chrono::steady_clock::now();
    if (result != nullptr) {
      seen.has_result = true;
      seen.result = *result;
    }
    if (endpoint != nullptr) {
      seen.host = endpoint->GetHost() ? endpoint->GetHost() : "";
      seen.port = endpoint->GetPort();
      seen.protocol = endpoint->GetProtocol() ? endpoint->GetProtocol() : "";
    }
    bool answer = true;
    {
      std::lock_guard lock(mutex_);
      events_.push_back(seen);
      if (event == refuse_event && ++refuse_seen_ == refuse_occurrence) answer = false;
    }
    if (event == signal_event && !reached.IsSet()) {
      reached.Set();
      if (hold_at_signal) release.Wait(hold_limit_ms);
      left_signal = true;
    }
    return answer;
  }
  void OnSendDelay(uint32_t /*elapsed_ms*/, int32_t delay_ms) override {
    std::lock_guard lock(mutex_);
    ++send_delays_;
    min_send_delay_ = std::min(min_send_delay_, delay_ms);
  }
  void OnReceiveDelay(uint32_t /*elapsed_ms*/, int32_t delay_ms) override {
    std::lock_guard lock(mutex_);
    ++receive_delays_;
    min_receive_delay_ = std::min(min_receive_delay_, delay_ms);
  }

  std::vector<SeenEvent> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  // The event numbers without the samples (event 0), which come as time allows.
  std::vector<int> Steps() const {
    std::vector<int> steps;
    for (const SeenEvent& e : events()) {
      if (e.event != 0) steps.push_back(e.event);
    }
    return steps;
  }
  size_t calls() const {
    std::lock_guard lock(mutex_);
    return events_.size() + send_delays_ + receive_delays_;
  }
  size_t send_delays() const {
    std::lock_guard lock(mutex_);
    return send_delays_;
  }
  size_t receive_delays() const {
    std::lock_guard lock(mutex_);
    return receive_delays_;
  }

  int refuse_event = -1;
  int refuse_occurrence = 1;
  int signal_event = -1;
  // Keeps the runner inside the signalled event until `release`, at most hold_limit_ms.
  bool hold_at_signal = false;
  uint32_t hold_limit_ms = kHoldLimitMs;
  // Set as the signalled event's call returns.
  std::atomic<bool> left_signal{false};
  kx::Event reached{kx::Event::Mode::kManualReset, false};
  kx::Event release{kx::Event::Mode::kManualReset, false};

 private:
  mutable std::mutex mutex_;
  std::vector<SeenEvent> events_;
  int refuse_seen_ = 0;
  size_t send_delays_ = 0;
  size_t receive_delays_ = 0;
  int32_t min_send_delay_ = 0;
  int32_t min_receive_delay_ = 0;
};

class BandwidthTestFixture : public ConfigStoreTest {
 protected:
  void SetUp() override {
    ConfigStoreTest::SetUp();
    ::setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
    ::setenv(kLocalAddressesVariable, "127.0.0.1", 1);
    ASSERT_TRUE(NetInitialize("bwt-self"));
  }
  void TearDown() override {
    NetShutdown();
    NetCloseTransportLog();
    ConfigStoreTest::TearDown();
  }

  static void AddEntry(const Endpoint& endpoint, const char* name = kBwtServerName) {
    EndpointList list(name, ConfigKey::kCurrentUser);
    ASSERT_GT(list.AddConnect(endpoint), 0);
  }
  static std::unique_ptr<Endpoint> StoredEntry(int n, const char* name = kBwtServerName) {
    return EndpointList(name, ConfigKey::kCurrentUser).GetConnect(n);
  }
};

}  // namespace morvelta::testing
