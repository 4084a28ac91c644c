#pragma once

// The real clock: CLOCK_MONOTONIC in milliseconds. Thread-safe.

#include "platform/sys/clock.h"

namespace kx {

class SystemClock final : public Clock {
 public:
  // The process's one instance, for owners that are not given a clock.
  static SystemClock& Get();

  std::chrono::milliseconds Now() const override;
};

}  // namespace kx
