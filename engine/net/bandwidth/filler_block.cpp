/*
 * Builds the payload block on the first call of FillerBlock and copies it into packets of any
 * size. The local static makes threads that arrive during the build wait for it.
 */
#include "engine/net/bandwidth/filler_block.h"

#include <algorithm>

#include "platform/sys/seeded_random.h"

namespace morvelta {
namespace {

std::array<uint8_t, kBwtFillerBlockBytes> MakeFillerBlock() {
  std::array<uint8_t, kBwtFillerBlockBytes> block{};
  kx::SeededRandom random(kBwtFillerSeed);
  for (size_t i = 0; i < block.size(); i += 4) {
    const uint32_t word = random.Next();
    // Lowest byte first on any machine: 0x04030201 gives 1, 2, 3, 4.
    for (size_t b = 0; b < 4; ++b) block[i + b] = static_cast<uint8_t>(word >> (8 * b));
  }
  return block;
}

}  // namespace

const std::array<uint8_t, kBwtFillerBlockBytes>& FillerBlock() {
  static const std::array<uint8_t, kBwtFillerBlockBytes> block = MakeFillerBlock();
  return block;
}

void FillWithFiller(std::span<uint8_t> payload) {
  const auto& block = FillerBlock();
  for (size_t at = 0; at < payload.size(); at += block.size()) {
    // The last copy may be partial: 10000 bytes take 4096, 4096 and 1808.
    const size_t take = std::min(block.size(), payload.size() - at);
    std::copy_n(block.begin(), take, payload.begin() + static_cast<std::ptrdiff_t>(at));
  }
}

}  // namespace morvelta
