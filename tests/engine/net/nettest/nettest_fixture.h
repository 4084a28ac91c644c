#pragma once

// A private store with a current server ("BWTS", home broker "BWTS:1"), a hand-driven clock, a
// window sink that records every post, the test thread's queue standing for the session
// thread, and a stand-in for the bandwidth test that records what it was asked and whether it
// was cancelled and joined, and can hold its join as a test still ending would.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/config/config_key.h"
#include "engine/core/config/config_values.h"
#include "engine/net/nettest/network_test.h"
#include "morvelta/morvelta.h"
#include "platform/sys/event.h"
#include "platform/sys/manual_clock.h"
#include "platform/sys/thread_queue.h"
#include "tests/engine/core/config/config_store_fixture.h"

namespace morvelta::testing {

inline constexpr char kCurrentCode[] = "BWTS";
inline constexpr char kHomeBrokerName[] = "BWTS:1";
inline const std::string kServerKeyPath = std::string(config::kKeyServers) + "\\" + kCurrentCode;

struct Posted {
  uint32_t msg = 0;
  uintptr_t wparam = 0;
  intptr_t lparam = 0;
};

// A KXWindow whose posts are kept in order; thread-safe.
class RecordingWindow {
 public:
  KXWindow window() { return KXWindow{&RecordingWindow::Post, this}; }

  std::vector<Posted> posts() const {
    std::lock_guard lock(mutex_);
    return posts_;
  }
  // Waits for a post whose lParam is one of the end states (2 or 3).
  bool WaitForEndState(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return posted_.wait_for(lock, timeout, [&] {
      for (const Posted& p : posts_) {
        if (p.lparam == KXT_FINISHED || p.lparam == KXT_FAILED) return true;
      }
      return false;
    });
  }
  bool WaitForState(intptr_t state, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return posted_.wait_for(lock, timeout, [&] {
      for (const Posted& p : posts_) {
        if (p.lparam == state) return true;
      }
      return false;
    });
  }

 private:
  static void Post(void* user, uint32_t msg, uintptr_t wparam, intptr_t lparam) {
    auto* self = static_cast<RecordingWindow*>(user);
    std::lock_guard lock(self->mutex_);
    self->posts_.push_back(Posted{msg, wparam, lparam});
    self->posted_.notify_all();
  }

  mutable std::mutex mutex_;
  std::condition_variable posted_;
  std::vector<Posted> posts_;
};

// What a stand-in bandwidth test was told. A replaced test is joined on another thread.
struct FakeRun {
  BandwidthTestRequest request;
  std::string name;
  std::atomic<bool> cancelled{false};
  std::atomic<bool> joined{false};
  // Set: Join waits until `release` is set (at most 10 s), as a test still ending would.
  std::atomic<bool> hold_join{false};
  kx::Event release{kx::Event::Mode::kManualReset, false};

  bool WaitJoined(std::chrono::milliseconds timeout) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!joined.load()) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }
};

class FakeHandle final : public BandwidthTestHandle {
 public:
  explicit FakeHandle(std::shared_ptr<FakeRun> run) : run_(std::move(run)) {}
  void Cancel() override { run_->cancelled = true; }
  void Silence() override { Cancel(); }
  void Join() override {
    if (run_->hold_join.load()) run_->release.Wait(10000);
    run_->joined = true;
  }

 private:
  std::shared_ptr<FakeRun> run_;
};

inline void WriteText(const std::string& path, const char* name, const std::string& text) {
  ConfigKey key(ConfigKey::kCurrentUser, path.c_str(), false, true);
  ASSERT_TRUE(
      key.SetValue(text.c_str(), static_cast<int>(text.size() + 1), ConfigKey::kText, name));
}

// The current server "BWTS" and its home broker.
inline void StoreCurrentServer(const std::string& home_broker = kHomeBrokerName) {
  WriteText(config::kKeyCurrentConfiguration, config::kServer, kCurrentCode);
  WriteText(kServerKeyPath, config::kHomeBroker, home_broker);
}

inline std::vector<uint8_t> StoredNetworkTestBytes() {
  const ConfigKey key(ConfigKey::kCurrentUser, kServerKeyPath.c_str(), true, false);
  std::vector<uint8_t> bytes;
  key.GetValueAlloc(&bytes, ConfigKey::kRaw, config::kNetworkTest);
  return bytes;
}

inline std::string TextOf(const NetworkTestRecord& record) {
  return std::string(record.text, ::strnlen(record.text, sizeof record.text));
}

class NetworkTestFixture : public ConfigStoreTest {
 protected:
  void SetUp() override {
    ConfigStoreTest::SetUp();
    StoreCurrentServer();
    session_ = kx::ThreadQueue::ForCurrentThread().id();
    // The queue belongs to the test thread: an earlier test of the same run may have left
    // messages in it.
    SessionMessages();
  }

  // A network test on the hand-driven clock whose bandwidth tests are stand-ins.
  std::unique_ptr<NetworkTest> MakeTest() {
    return std::make_unique<NetworkTest>(
        clock_, session_, BandwidthTestConfig{},
        [this](const BandwidthTestRequest& request) -> std::unique_ptr<BandwidthTestHandle> {
          auto run = std::make_shared<FakeRun>();
          run->request = request;
          run->name = request.server_name != nullptr ? request.server_name : "";
          runs_.push_back(run);
          if (fail_start_) return nullptr;
          return std::make_unique<FakeHandle>(run);
        });
  }

  // Started with the recording window and the home broker.
  std::unique_ptr<NetworkTest> StartedTest() {
    auto test = MakeTest();
    KXWindow window = window_.window();
    EXPECT_EQ(test->Start(&window, nullptr), 0);
    return test;
  }

  // The record the running stand-in test writes into, as the runner would.
  BandwidthTestResult& RunnerRecord() { return *runs_.back()->request.result; }

  // Messages posted to the session thread so far, taken off its queue.
  std::vector<kx::Message> SessionMessages() {
    std::vector<kx::Message> out;
    kx::Message message;
    while (kx::ThreadQueue::ForCurrentThread().Peek(&message, true)) {
      out.push_back(std::move(message));
    }
    return out;
  }

  kx::ManualClock clock_{5000};
  RecordingWindow window_;
  kx::ThreadId session_ = 0;
  std::vector<std::shared_ptr<FakeRun>> runs_;
  bool fail_start_ = false;
};

}  // namespace morvelta::testing
