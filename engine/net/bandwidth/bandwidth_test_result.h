#pragma once

// BandwidthTestResult (declared with the program's interface, 48 bytes) and its stored form:
// the fields in order, little-endian, the doubles and floats as their IEEE bits.
//   0 u32 up response ms | 4 u32 down response ms | 8 f64 bytes sent | 16 f64 bytes received |
//   24 f32 send rate | 28 f32 receive rate | 32 i32 min send delay | 36 i32 min receive delay |
//   40 i32 max send delay | 44 i32 max receive delay
//
// Pure functions; any thread.

#include <cstddef>

#include "engine/core/wire/byte_reader.h"
#include "engine/core/wire/byte_writer.h"
#include "morvelta/morvelta.h"

namespace morvelta {

using ::BandwidthTestResult;

inline constexpr size_t kBandwidthTestResultBytes = 48;
static_assert(sizeof(BandwidthTestResult) == kBandwidthTestResultBytes);

// False when the writer is full (nothing more is written then).
bool WriteBandwidthTestResult(const BandwidthTestResult& result, ByteWriter& writer);
// False, with `out` unchanged, when fewer than 48 bytes remain.
bool ReadBandwidthTestResult(ByteReader& reader, BandwidthTestResult& out);

}  // namespace morvelta
