#pragma once

// A clock driven by hand, for tests. It may start anywhere, for instance just before the
// 32-bit tick wraps. Thread-safe: a test thread may advance it while workers read it.

#include <atomic>
#include <chrono>
#include <cstdint>

#include "platform/sys/clock.h"

namespace kx {

class ManualClock final : public Clock {
 public:
  explicit ManualClock(int64_t start_ms = 0) : now_ms_(start_ms) {}

  std::chrono::milliseconds Now() const override {
    return std::chrono::milliseconds(now_ms_.load(std::memory_order_acquire));
  }
  void SetMs(int64_t now_ms) { now_ms_.store(now_ms, std::memory_order_release); }
  void Advance(std::chrono::milliseconds by) {
    now_ms_.fetch_add(by.count(), std::memory_order_acq_rel);
  }

 private:
  std::atomic<int64_t> now_ms_;
};

}  // namespace kx
