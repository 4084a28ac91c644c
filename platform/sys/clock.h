#pragma once

// The millisecond tick, injected wherever time matters so that timers are tested with a
// hand-driven clock.
//
// NowMs() is a 32-bit tick that wraps after about 49.7 days like the Windows tick; code
// takes differences with ElapsedMs() (in uint32_t), which stays right across the wrap.
// Now() is the same time without the wrap, for code that wants <chrono>.

#include <chrono>
#include <cstdint>

namespace kx {

class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::chrono::milliseconds Now() const = 0;
  uint32_t NowMs() const { return static_cast<uint32_t>(Now().count()); }
};

inline constexpr uint32_t ElapsedMs(uint32_t now_ms, uint32_t then_ms) { return now_ms - then_ms; }

}  // namespace kx
