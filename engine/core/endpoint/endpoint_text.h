#pragma once

// The text of the endpoint blobs: u8 length, that many characters, then a byte that must be 0.
// Kept apart from the shared reader and writer because only these blobs frame texts this way.

#include <string>
#include <string_view>

#include "engine/core/wire/byte_reader.h"
#include "engine/core/wire/byte_writer.h"

namespace morvelta::endpoint {

// Reads one blob text into `out`. The text ends at its first NUL, as a C string would. False
// for a length past the end or a last byte other than 0; then the reader stays where it was
// and `out` is untouched.
bool ReadBlobText(ByteReader& reader, std::string& out);

// Writes `text` in blob form. False (nothing written) for a text over 255 characters, and
// false when the writer runs out of room.
bool WriteBlobText(ByteWriter& writer, std::string_view text);

}  // namespace morvelta::endpoint
