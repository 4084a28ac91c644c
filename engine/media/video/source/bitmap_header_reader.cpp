/*
 * Decodes a packed little-endian bitmap header field by field through ByteReader into a local
 * struct, and hands it over only once each read has succeeded.
 */
#include "engine/media/video/source/bitmap_header_reader.h"

#include "engine/core/wire/byte_reader.h"

namespace morvelta {

bool ReadBitmapHeader(std::span<const uint8_t> bytes, BitmapHeader* out) {
  if (out == nullptr || bytes.size() < kBitmapHeaderBytes) return false;
  // Limits the reader to the header's own bytes, so a longer span is accepted and its tail
  // ignored.
  ByteReader reader(bytes.first(kBitmapHeaderBytes));
  BitmapHeader header;
  // The chain follows the byte order of the header, so reordering two reads would swap their
  // values.
  const bool ok = reader.ReadU32Le(header.size) && reader.ReadI32Le(header.width) &&
                  reader.ReadI32Le(header.height) && reader.ReadU16Le(header.planes) &&
                  reader.ReadU16Le(header.bit_count) && reader.ReadU32Le(header.compression) &&
                  reader.ReadU32Le(header.size_image) &&
                  reader.ReadI32Le(header.x_pels_per_meter) &&
                  reader.ReadI32Le(header.y_pels_per_meter) &&
                  reader.ReadU32Le(header.colors_used) && reader.ReadU32Le(header.colors_important);
  if (!ok) return false;
  *out = header;
  return true;
}

}  // namespace morvelta
