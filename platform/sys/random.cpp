#include "platform/sys/random.h"

#include <algorithm>
#include <cstring>

namespace kx {

uint32_t Random::NextBelow(uint32_t n) {
  if (n == 0) return 0;
  // Draws from the top partial block of 2^32 are thrown away, so every remainder is equally
  // likely; fewer than half of all draws can be rejected.
  const uint32_t reject_from = static_cast<uint32_t>(0x100000000ull - 0x100000000ull % n);
  for (;;) {
    const uint32_t r = Next();
    if (reject_from == 0 || r < reject_from) return r % n;
  }
}

void Random::Fill(std::span<uint8_t> out) {
  size_t i = 0;
  while (i < out.size()) {
    const uint32_t r = Next();
    const size_t take = std::min<size_t>(sizeof(r), out.size() - i);
    std::memcpy(out.data() + i, &r, take);
    i += take;
  }
}

}  // namespace kx
