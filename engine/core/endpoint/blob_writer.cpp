/*
 * Appends little-endian integers and length-prefixed texts to the caller's vector, which must
 * outlive the writer.
 */
#include "engine/core/endpoint/blob_writer.h"

#include "engine/core/endpoint/endpoint_constants.h"

namespace morvelta::endpoint {

void BlobWriter::PutU16(uint16_t value) {
  out_.push_back(static_cast<uint8_t>(value));
  out_.push_back(static_cast<uint8_t>(value >> 8));
}

void BlobWriter::PutU32(uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out_.push_back(static_cast<uint8_t>(value >> shift));
}

// "abc" becomes 03 61 62 63 00. The size is checked before the first byte goes out, because the
// length must fit one byte.
bool BlobWriter::PutText(std::string_view text) {
  if (text.size() > kMaxBlobTextChars) return false;
  PutU8(static_cast<uint8_t>(text.size()));
  PutBytes(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  PutU8(0);
  return true;
}

// Does not grow the vector: offset + 3 must already lie inside it.
void BlobWriter::PatchU32(size_t offset, uint32_t value) {
  for (int i = 0; i < 4; ++i) out_[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

}  // namespace morvelta::endpoint
