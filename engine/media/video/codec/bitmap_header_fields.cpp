/*
 * Reads and writes single header fields at fixed byte offsets, assembling each value byte by byte,
 * so neither the alignment of the buffer nor the byte order of the machine matters. The size
 * checks are asserts, which vanish when NDEBUG is defined, so callers must check the size first.
 */
#include "engine/media/video/codec/bitmap_header_fields.h"

#include <cassert>

namespace morvelta::bitmap_header {
namespace {

constexpr size_t kWidthOffset = 4;
constexpr size_t kHeightOffset = 8;
constexpr size_t kBitCountOffset = 14;
constexpr size_t kCompressionOffset = 16;
constexpr size_t kImageSizeOffset = 20;

uint32_t ReadU32(std::span<const uint8_t> header, size_t offset) {
  assert(header.size() >= offset + 4);
  // The lowest byte comes first: 80 02 00 00 in hex reads as 640. Each byte is widened to unsigned
  // before shifting, because a byte promotes to int and a shift by 24 could reach the sign bit.
  return static_cast<uint32_t>(header[offset]) | static_cast<uint32_t>(header[offset + 1]) << 8 |
         static_cast<uint32_t>(header[offset + 2]) << 16 |
         static_cast<uint32_t>(header[offset + 3]) << 24;
}

void WriteU32(std::span<uint8_t> header, size_t offset, uint32_t value) {
  assert(header.size() >= offset + 4);
  for (size_t i = 0; i < 4; ++i) header[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

}  // namespace

int32_t Width(std::span<const uint8_t> header) {
  return static_cast<int32_t>(ReadU32(header, kWidthOffset));
}

int32_t Height(std::span<const uint8_t> header) {
  return static_cast<int32_t>(ReadU32(header, kHeightOffset));
}

uint16_t BitCount(std::span<const uint8_t> header) {
  // The shift binds tighter than the or, so this is low byte plus high byte times 256: 18 00 in
  // hex gives 24.
  return static_cast<uint16_t>(header[kBitCountOffset] | header[kBitCountOffset + 1] << 8);
}

uint32_t Compression(std::span<const uint8_t> header) {
  return ReadU32(header, kCompressionOffset);
}

uint32_t ImageSize(std::span<const uint8_t> header) { return ReadU32(header, kImageSizeOffset); }

void SetCompression(std::span<uint8_t> header, uint32_t compression) {
  WriteU32(header, kCompressionOffset, compression);
}

void SetImageSize(std::span<uint8_t> header, uint32_t bytes) {
  WriteU32(header, kImageSizeOffset, bytes);
}

}  // namespace morvelta::bitmap_header
