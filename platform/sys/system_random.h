#pragma once

// Random numbers from the kernel (getrandom). Thread-safe: one instance serves the process.

#include <array>
#include <cstdint>
#include <mutex>

#include "platform/sys/random.h"

namespace kx {

class SystemRandom final : public Random {
 public:
  static SystemRandom& Get();

  uint32_t Next() override;
  void Fill(std::span<uint8_t> out) override;

 private:
  // Next() is served from a buffer so that it is not one system call per number.
  std::mutex mutex_;
  std::array<uint8_t, 256> buffer_{};
  size_t used_ = sizeof(buffer_);
};

}  // namespace kx
