// Reads a byte run as back-to-back stream frames, as a receiving channel does: a header, then a
// payload of exactly its length that must match the checksum; a keep-alive must carry the
// checksum of an empty payload. The first damaged or incomplete frame ends the run. Every
// frame taken must build back to the same bytes.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "engine/core/wire/byte_reader.h"
#include "engine/core/wire/byte_writer.h"
#include "engine/net/stream/stream_frame_header.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace morvelta;
  const std::span<const uint8_t> input(data, size);
  ByteReader reader(input);
  while (!reader.AtEnd()) {
    const size_t start = reader.Position();
    StreamFrameHeader header;
    if (!ReadStreamFrameHeader(reader, header)) {
      // Refused: too short, or a length above the bound; the reader did not move.
      if (reader.Position() != start) __builtin_trap();
      if (reader.Remaining() >= kStreamFrameHeaderBytes &&
          (input[start] | input[start + 1] << 8) <= static_cast<int>(kMaxStreamPayloadBytes)) {
        __builtin_trap();
      }
      break;
    }
    if (header.payload_length > kMaxStreamPayloadBytes) __builtin_trap();
    if (header.IsDamagedKeepAlive()) break;
    std::span<const uint8_t> payload;
    if (!reader.ReadBytes(header.payload_length, payload)) break;
    if (!header.Matches(payload)) break;

    StreamFrameHeader built;
    if (!StreamFrameHeader::ForPayload(payload, header.clock_ms, header.track, built) ||
        built.checksum != header.checksum || built.payload_length != header.payload_length) {
      __builtin_trap();
    }
    std::vector<uint8_t> bytes;
    ByteWriter writer(bytes);
    if (!WriteStreamFrameHeader(built, writer) || !writer.WriteBytes(payload)) __builtin_trap();
    const auto original = input.subspan(start, reader.Position() - start);
    if (bytes.size() != original.size()) __builtin_trap();
    for (size_t i = 0; i < bytes.size(); ++i) {
      if (bytes[i] != original[i]) __builtin_trap();
    }
  }
  return 0;
}
