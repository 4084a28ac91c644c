/*
 * Decodes little-endian integers and length-prefixed texts from a byte span. Every read goes
 * through ReadBytes, which alone checks the length and moves the position, so the typed readers
 * only assemble bytes.
 */
#include "engine/core/endpoint/blob_reader.h"

#include <cstring>

namespace morvelta::endpoint {

bool BlobReader::ReadBytes(size_t size, std::span<const uint8_t>* out) {
  if (!ok_ || size > remaining()) return Fail();
  *out = bytes_.subspan(position_, size);
  position_ += size;
  return true;
}

bool BlobReader::ReadU8(uint8_t* out) {
  std::span<const uint8_t> b;
  if (!ReadBytes(1, &b)) return false;
  *out = b[0];
  return true;
}

// Low byte first: 34 12 reads as 0x1234.
bool BlobReader::ReadU16(uint16_t* out) {
  std::span<const uint8_t> b;
  if (!ReadBytes(2, &b)) return false;
  *out = static_cast<uint16_t>(b[0] | b[1] << 8);
  return true;
}

bool BlobReader::ReadU32(uint32_t* out) {
  std::span<const uint8_t> b;
  if (!ReadBytes(4, &b)) return false;
  *out = static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
         static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24;
  return true;
}

bool BlobReader::ReadText(std::string* out) {
  uint8_t length = 0;
  std::span<const uint8_t> chars;
  // Starts as a non-zero value, so only a byte really read from the blob can pass as the
  // terminator.
  uint8_t terminator = 0xFF;
  if (!ReadU8(&length) || !ReadBytes(length, &chars) || !ReadU8(&terminator)) return false;
  if (terminator != 0) return Fail();
  const char* text = reinterpret_cast<const char*>(chars.data());
  // The position moves past the full length even when the text is cut: 03 61 00 62 00 gives "a"
  // and consumes all five bytes.
  out->assign(text, ::strnlen(text, chars.size()));
  return true;
}

}  // namespace morvelta::endpoint
