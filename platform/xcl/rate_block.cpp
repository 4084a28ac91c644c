/*
 * Stores a rate value in a fixed block guarded by an XOR check byte; reading recomputes the check
 * before it decodes the value.
 */
#include "platform/xcl/rate_block.h"

#include <algorithm>

namespace kx::xcl {

std::uint8_t RateBlockCheck(ConstRateBlock block) {
  std::uint8_t check = kRateCheckConstant;
  for (std::size_t i = 0; i < block.size(); ++i) {
    if (i != kRateCheckOffset) check ^= block[i];
  }
  return check;
}

void WriteRateBlock(std::uint32_t rate_value, RateBlock block) {
  std::fill(block.begin(), block.end(), 0);
  for (int i = 0; i < 4; ++i) block[i] = static_cast<std::uint8_t>(rate_value >> (8 * i));
  // Computed last, over the finished bytes: rate 100 is stored as 64 00 00 00, so the check is
  // 0xA7 ^ 0x64 = 0xC3.
  block[kRateCheckOffset] = RateBlockCheck(block);
}

std::optional<std::uint32_t> ReadRateBlock(ConstRateBlock block) {
  if (block[kRateCheckOffset] != RateBlockCheck(block)) return std::nullopt;
  std::uint32_t value = 0;
  for (int i = 0; i < 4; ++i) value |= static_cast<std::uint32_t>(block[i]) << (8 * i);
  return value;
}

}  // namespace kx::xcl
