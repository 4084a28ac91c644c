// The 16-byte rate block of XCcodecGetBitrate / XCcodecSetBitrate: the rate value as LE32 in
// bytes 0..3 and a check byte in byte 12 that keeps a stray buffer from setting the rate.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace kx::xcl {

inline constexpr std::size_t kRateBlockBytes = 16;
inline constexpr std::size_t kRateCheckOffset = 12;
inline constexpr std::uint8_t kRateCheckConstant = 0xA7;

using RateBlock = std::span<std::uint8_t, kRateBlockBytes>;
using ConstRateBlock = std::span<const std::uint8_t, kRateBlockBytes>;

// XOR of all bytes with the check byte taken as 0, XOR the constant.
std::uint8_t RateBlockCheck(ConstRateBlock block);

// Zeroes the block, then writes the value and its check byte.
void WriteRateBlock(std::uint32_t rate_value, RateBlock block);

// The rate value, or empty when the check byte is wrong.
std::optional<std::uint32_t> ReadRateBlock(ConstRateBlock block);

}  // namespace kx::xcl
