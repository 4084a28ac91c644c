#pragma once

// VideoDecoder: a receiver's decoder. The receiver assembles a compressed frame straight into
// input() and then decodes it into a playout slot.
//
// Buffer: bytes 0..39 the input header (the output header with the compression field set to
// the FOURCC), the compressed frame from byte 40 on, at most w·h·6 bytes.
//
// Threads: one receive thread uses it.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "engine/media/video/codec/bitmap_header_fields.h"
#include "engine/media/video/codec/video_codec.h"

namespace morvelta {

class VideoDecoder {
 public:
  static constexpr size_t kInputOffset = bitmap_header::kBytes;

  VideoDecoder() = default;
  ~VideoDecoder() { Close(); }
  VideoDecoder(const VideoDecoder&) = delete;
  VideoDecoder& operator=(const VideoDecoder&) = delete;

  // Opens for pictures described by the 40-byte output header (normally I420 of the receive
  // size; the size is at most 1024×1024 in whole 16-pixel blocks) from a stream of `fourcc`.
  // A decoder already open is closed first. 0, or -1 with nothing left open.
  int Open(std::span<const uint8_t> output_header, uint32_t fourcc);

  // Decodes the first compressed_bytes of input() into output (at least OutputBytes()). 0, or
  // -1: the frame is longer than the input area, damaged, of another size, or predicted while
  // a key frame is awaited; the receiver then asks the peer for a key frame.
  int Decode(size_t compressed_bytes, std::span<uint8_t> output, bool key);

  void Close();

  bool is_open() const { return codec_ != nullptr; }
  uint32_t fourcc() const { return fourcc_; }
  // Where the receiver writes the compressed frame; empty when not open.
  std::span<uint8_t> input();
  // The size of one decoded picture in the output header's format.
  size_t OutputBytes() const { return output_bytes_; }

 private:
  std::vector<uint8_t> buffer_;
  std::array<uint8_t, bitmap_header::kBytes> output_header_{};
  uint32_t fourcc_ = 0;
  size_t output_bytes_ = 0;
  std::unique_ptr<VideoCodec> codec_;
};

}  // namespace morvelta
