#pragma once

// The random source, injected in place of rand() so that tests can fix the sequence.

#include <cstddef>
#include <cstdint>
#include <span>

namespace kx {

class Random {
 public:
  virtual ~Random() = default;

  virtual uint32_t Next() = 0;

  // Uniform in [0, n), without the bias of a plain modulo; 0 when n is 0.
  uint32_t NextBelow(uint32_t n);

  virtual void Fill(std::span<uint8_t> out);
};

}  // namespace kx
