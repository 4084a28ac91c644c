/*
 * Converts between strings and the counted, zero-terminated texts of endpoint blobs, rewinding the
 * reader when a text is malformed.
 */
#include "engine/core/endpoint/endpoint_text.h"

#include <algorithm>
#include <cstdint>
#include <span>

#include "engine/core/endpoint/endpoint_constants.h"

namespace morvelta::endpoint {

bool ReadBlobText(ByteReader& reader, std::string& out) {
  const size_t start = reader.Position();
  uint8_t length = 0;
  std::span<const uint8_t> chars;
  uint8_t terminator = 0xFF;
  if (!reader.ReadU8(length) || !reader.ReadBytes(length, chars) || !reader.ReadU8(terminator) ||
      terminator != 0) {
    reader.Seek(start);
    return false;
  }
  // Characters after an inner zero are dropped but still consumed: length 5 with "ab", 0, "cd"
  // yields "ab" and moves the reader 7 bytes.
  const auto end = std::find(chars.begin(), chars.end(), uint8_t{0});
  out.assign(chars.begin(), end);
  return true;
}

bool WriteBlobText(ByteWriter& writer, std::string_view text) {
  // Must precede the cast to one byte, which would turn a length of 256 into 0.
  if (text.size() > kMaxBlobTextChars) return false;
  writer.WriteU8(static_cast<uint8_t>(text.size()));
  writer.WriteBytes({reinterpret_cast<const uint8_t*>(text.data()), text.size()});
  return writer.WriteU8(0);
}

}  // namespace morvelta::endpoint
