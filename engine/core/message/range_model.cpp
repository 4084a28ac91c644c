/*
 * Keeps byte frequencies that adapt during coding: Cumulative gives the start of a symbol's
 * interval, Find inverts it, and Update follows each coded symbol, changing what both return next.
 */
#include "engine/core/message/range_model.h"

namespace morvelta {

uint32_t RangeModel::Cumulative(uint8_t symbol) const {
  const uint32_t group = symbol / kGroupSymbols;
  uint32_t sum = symbol;
  for (uint32_t g = 0; g < group; ++g) sum += group_extra_[g];
  for (uint32_t s = group * kGroupSymbols; s < symbol; ++s) sum += extra_[s];
  return sum;
}

// After bytes 5 and 33 were coded once each, value 100 passes group 0 (width 96) and symbol 32,
// giving symbol 33 with cumulative 97.
uint8_t RangeModel::Find(uint32_t value, uint32_t& cumulative) const {
  uint32_t base = 0;
  uint32_t group = 0;
  // The last group needs no test: value < Total() places it there when no earlier group holds it.
  for (; group + 1 < kGroups; ++group) {
    const uint32_t width = kGroupSymbols + group_extra_[group];
    if (value < base + width) break;
    base += width;
  }
  uint32_t symbol = group * kGroupSymbols;
  const uint32_t last = symbol + kGroupSymbols - 1;
  for (; symbol < last; ++symbol) {
    const uint32_t width = 1 + extra_[symbol];
    if (value < base + width) break;
    base += width;
  }
  cumulative = base;
  return static_cast<uint8_t>(symbol);
}

void RangeModel::Update(uint8_t symbol) {
  extra_[symbol] += kIncrement;
  group_extra_[symbol / kGroupSymbols] += kIncrement;
  total_ += kIncrement;
  if (total_ <= kMaxTotal) return;
  total_ = kSymbols;
  // Rebuilt from the halved counts, since halving the sums would round differently: 3 and 5 become
  // 1 and 2, not 4 together.
  group_extra_.fill(0);
  for (uint32_t s = 0; s < kSymbols; ++s) {
    extra_[s] >>= 1;
    group_extra_[s / kGroupSymbols] += extra_[s];
    total_ += extra_[s];
  }
}

}  // namespace morvelta
