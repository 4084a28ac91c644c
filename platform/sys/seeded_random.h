#pragma once

// A repeatable sequence for tests: the same seed gives the same numbers on every machine
// (std::mt19937 is fixed by the standard). Thread-safe.

#include <cstdint>
#include <mutex>
#include <random>

#include "platform/sys/random.h"

namespace kx {

class SeededRandom final : public Random {
 public:
  explicit SeededRandom(uint32_t seed) : engine_(seed) {}

  uint32_t Next() override {
    std::lock_guard lock(mutex_);
    return static_cast<uint32_t>(engine_());
  }

 private:
  std::mutex mutex_;
  std::mt19937 engine_;
};

}  // namespace kx
