#pragma once

// The gain and level of a block of 16-bit samples, for the recorder and the players: a gain
// below 15 mutes (level 0); from 65520 on the samples stay as they are and the level is
// estimated from every eighth sample; otherwise each sample becomes (sample x gain) >> 16 and
// the level is the root-mean-square of the new samples. Levels are whole numbers, at most
// 32767; sums are 64-bit. Pure function; any thread.

#include <cstdint>
#include <span>

namespace morvelta {

uint32_t ApplyGainAndLevel(std::span<int16_t> samples, uint32_t gain);

}  // namespace morvelta
