// A peer's video stream for the playout tests: frames of a moving picture encoded as the
// sender does (prefix with key flag and interval, compressed frame) and cut into pieces with
// trailers, plus the damaged frames a hostile or lossy stream carries.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/media/video/codec/video_codec.h"
#include "engine/media/video/format/video_format.h"

namespace morvelta::test {

using Pieces = std::vector<std::vector<uint8_t>>;

class TestVideoStream {
 public:
  TestVideoStream(int width, int height);

  // The pieces of the next encoded frame; a key frame when asked (the first one always is).
  Pieces NextFrame(uint32_t interval_ms, bool key = false);
  // A whole frame, in order, whose compressed bytes the decoder refuses.
  Pieces GarbageFrame(uint32_t interval_ms, size_t compressed_bytes);
  // The pieces of a frame of `compressed_bytes` (noise marked as a key frame).
  Pieces FrameOfSize(uint32_t interval_ms, size_t compressed_bytes, bool key);

  std::array<uint8_t, kBitmapHeaderBytes> header() const;
  int width() const { return width_; }
  int height() const { return height_; }

 private:
  Pieces Cut(bool key, uint32_t interval_ms, const std::vector<uint8_t>& compressed);

  int width_;
  int height_;
  std::unique_ptr<VideoCodec> codec_;
  std::vector<uint8_t> output_header_;
  std::vector<uint8_t> output_;
  int index_ = 0;
  uint8_t frame_number_ = 0;
};

}  // namespace morvelta::test
