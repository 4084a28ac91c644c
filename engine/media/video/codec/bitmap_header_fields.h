#pragma once

// The fields of the 40-byte Windows bitmap header (BITMAPINFOHEADER, little-endian) as the
// codec reads and writes them in place: the header sits in front of the data in the encoder's
// output buffer and the decoder's input buffer, so the codec works on bytes, not on a struct.
//
// Thread safety: plain functions over caller-owned bytes.

#include <cstddef>
#include <cstdint>
#include <span>

#include "engine/core/media_format/media_format.h"
#include "engine/media/video/format/video_format.h"

namespace morvelta::bitmap_header {

inline constexpr size_t kBytes = kBitmapHeaderBytes;

// Compression-field values the codec knows.
inline constexpr uint32_t kRgb = 0;
inline constexpr uint32_t kI420 = MakeFourCc('I', '4', '2', '0');
inline constexpr uint32_t kIyuv = MakeFourCc('I', 'Y', 'U', 'V');
inline constexpr uint32_t kYv12 = MakeFourCc('Y', 'V', '1', '2');
inline constexpr uint32_t kYuy2 = MakeFourCc('Y', 'U', 'Y', '2');
inline constexpr uint32_t kYuyv = MakeFourCc('Y', 'U', 'Y', 'V');
inline constexpr uint32_t kV422 = MakeFourCc('V', '4', '2', '2');
inline constexpr uint32_t kYvyu = MakeFourCc('Y', 'V', 'Y', 'U');
inline constexpr uint32_t kUyvy = MakeFourCc('U', 'Y', 'V', 'Y');
inline constexpr uint32_t kIf09 = MakeFourCc('I', 'F', '0', '9');
inline constexpr uint32_t kCljr = MakeFourCc('C', 'L', 'J', 'R');

// Every reader needs at least kBytes (callers check with Fits first).
inline bool Fits(std::span<const uint8_t> header) { return header.size() >= kBytes; }

int32_t Width(std::span<const uint8_t> header);
// Signed: a negative height marks a top-down picture.
int32_t Height(std::span<const uint8_t> header);
uint16_t BitCount(std::span<const uint8_t> header);
uint32_t Compression(std::span<const uint8_t> header);
uint32_t ImageSize(std::span<const uint8_t> header);

void SetCompression(std::span<uint8_t> header, uint32_t compression);
void SetImageSize(std::span<uint8_t> header, uint32_t bytes);

}  // namespace morvelta::bitmap_header
