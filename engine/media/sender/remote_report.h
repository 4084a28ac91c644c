#pragma once

// RemoteReport: what the peer's receiver reports about our stream (a value A that grows with
// its trouble), as the rate control sees it: A as of the last rate step, its change at that
// step, and the latest A received.
//
// Threads: receive threads store the latest value; the send thread steps and clears.

#include <atomic>
#include <cstdint>

namespace morvelta {

class RemoteReport {
 public:
  void StoreLatest(int32_t value) { latest_.store(value, std::memory_order_release); }
  // A rate step: the change is the latest minus A, then A is the latest.
  void Step() {
    const int32_t latest = latest_.load(std::memory_order_acquire);
    change_.store(latest - value_.load(std::memory_order_relaxed), std::memory_order_relaxed);
    value_.store(latest, std::memory_order_relaxed);
  }
  void Clear() {
    value_.store(0, std::memory_order_relaxed);
    change_.store(0, std::memory_order_relaxed);
    latest_.store(0, std::memory_order_release);
  }

  int32_t value() const { return value_.load(std::memory_order_relaxed); }
  int32_t change() const { return change_.load(std::memory_order_relaxed); }
  int32_t latest() const { return latest_.load(std::memory_order_acquire); }

 private:
  std::atomic<int32_t> value_{0};
  std::atomic<int32_t> change_{0};
  std::atomic<int32_t> latest_{0};
};

}  // namespace morvelta
