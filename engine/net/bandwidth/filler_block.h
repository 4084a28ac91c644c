#pragma once

// The payload of every test packet: a fixed block of 4096 bytes without visible structure
// (so that no compression on the path flatters the rate), repeated as often as a packet needs.
// It comes from a pseudo-random sequence with a fixed seed, taken byte by byte in a fixed
// order, so it is the same on every machine.
//
// Thread-safe: the block is made once and only read afterwards.

#include <array>
#include <cstdint>
#include <span>

#include "engine/net/bandwidth/bandwidth_constants.h"

namespace morvelta {

const std::array<uint8_t, kBwtFillerBlockBytes>& FillerBlock();

// Fills `payload` with the block, repeated from its start.
void FillWithFiller(std::span<uint8_t> payload);

}  // namespace morvelta
