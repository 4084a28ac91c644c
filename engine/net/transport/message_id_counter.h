#pragma once

// Message ids of the requests this process builds: one process-wide counter, incremented
// atomically, that never hands out 0 (the format's "no id"), also when it wraps.
//
// Threads: any.

#include <atomic>
#include <cstdint>

namespace morvelta {

class MessageIdCounter {
 public:
  // The first Next() answers start + 1 (or 1 when that is 0).
  explicit MessageIdCounter(uint32_t start = 0) : value_(start) {}
  MessageIdCounter(const MessageIdCounter&) = delete;
  MessageIdCounter& operator=(const MessageIdCounter&) = delete;

  uint32_t Next();

 private:
  std::atomic<uint32_t> value_;
};

// The process's counter.
uint32_t NextMessageId();

}  // namespace morvelta
