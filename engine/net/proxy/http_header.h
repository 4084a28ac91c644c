#pragma once

// The HTTP header writer and reader of the CONNECT handshake.
//
// The reader takes bytes off the stream only up to the blank line that ends the header:
// whatever follows already belongs to the tunnel.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "engine/net/proxy/byte_stream.h"

namespace morvelta {

using HttpHeaderWords = std::vector<std::string_view>;

// The request line, then each header line, their words joined by single blanks and each
// ended by CR LF, then an empty line. An empty request line still gives its CR LF, so no
// words at all give CR LF CR LF. Answers the bytes written, 0 when they do not fit.
size_t FormatHttpHeader(std::span<const std::string_view> request_words,
                        std::span<const HttpHeaderWords> header_lines, std::span<char> buffer);

// Reads a response header up to and including the first CR LF CR LF, never past it: after
// the first 4 bytes each read asks only for what could at most complete the blank line.
// Fails when the buffer (more than 3 bytes) would overflow or a read comes back short;
// *bytes_read counts what was read in any case.
bool ReadHttpHeader(std::span<uint8_t> buffer, ByteStream& stream, uint32_t* budget_ms,
                    size_t* bytes_read);

}  // namespace morvelta
