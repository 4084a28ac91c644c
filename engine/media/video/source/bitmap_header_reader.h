#pragma once

// Reads the 40 little-endian bytes of a Windows bitmap header (the format an application
// hands with its pushed frames) into its fields.
//
// Thread safety: a pure function.

#include <cstdint>
#include <span>

#include "engine/media/video/format/video_format.h"

namespace morvelta {

// False (and `out` untouched) for fewer than 40 bytes. The values are taken as they are;
// CaptureConverter::SetInput decides what it accepts.
bool ReadBitmapHeader(std::span<const uint8_t> bytes, BitmapHeader* out);

}  // namespace morvelta
