#pragma once

// RangeModel: the adaptive order-0 byte model shared by the range encoder and decoder. Every byte
// value s has an extra count x[s]; its frequency is 1 + x[s], its cumulative frequency
// s + sum(x[i], i < s) and the total 256 + sum(x). Coding s adds 64 to x[s]; when the total then
// exceeds 65536 every count is halved. Both ends of the wire must evolve it identically.
//
// Sums per group of 32 byte values keep the cumulative lookup and the symbol search at about
// 8 + 32 steps instead of 256.
//
// Thread safety: a plain value; one thread at a time.

#include <array>
#include <cstdint>

namespace morvelta {

class RangeModel {
 public:
  static constexpr uint32_t kSymbols = 256;
  static constexpr uint32_t kGroupSymbols = 32;
  static constexpr uint32_t kGroups = kSymbols / kGroupSymbols;
  static constexpr uint32_t kIncrement = 64;
  static constexpr uint32_t kMaxTotal = 65536;

  RangeModel() = default;

  uint32_t Total() const { return total_; }
  uint32_t Frequency(uint8_t symbol) const { return 1 + extra_[symbol]; }
  uint32_t Cumulative(uint8_t symbol) const;

  // The symbol whose interval [Cumulative, Cumulative + Frequency) holds `value`, which must be
  // below Total(); its cumulative frequency goes to `cumulative`.
  uint8_t Find(uint32_t value, uint32_t& cumulative) const;

  void Update(uint8_t symbol);

 private:
  std::array<uint32_t, kSymbols> extra_{};
  std::array<uint32_t, kGroups> group_extra_{};
  uint32_t total_ = kSymbols;
};

}  // namespace morvelta
