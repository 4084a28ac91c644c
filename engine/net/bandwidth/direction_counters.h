#pragma once

// What one packet thread measures, for the runner to copy into the caller's result record:
// the thread is the only writer, the runner reads while it runs (relaxed atomics: each value
// stands alone), and `running` is the thread's mark, set before it starts and cleared by it
// when its loop ends.
//
// Thread-safe; held by shared_ptr by the runner and its packet thread.

#include <atomic>
#include <cstdint>

namespace morvelta {

struct DirectionCounters {
  std::atomic<uint64_t> bytes{0};
  // The time the bytes took (sends and their pacing sleeps, or receives and their waits).
  std::atomic<uint64_t> time_ms{0};
  std::atomic<int32_t> min_delay_ms{0};
  std::atomic<int32_t> max_delay_ms{0};
  std::atomic<bool> running{false};

  // Keeps the extremes; both start at 0, so the minimum never rises above it and the maximum
  // never falls below it.
  void NoteDelay(int32_t delay_ms) {
    if (delay_ms < min_delay_ms.load(std::memory_order_relaxed)) {
      min_delay_ms.store(delay_ms, std::memory_order_relaxed);
    }
    if (delay_ms > max_delay_ms.load(std::memory_order_relaxed)) {
      max_delay_ms.store(delay_ms, std::memory_order_relaxed);
    }
  }
};

}  // namespace morvelta
