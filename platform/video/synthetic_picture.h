#pragma once

// The synthetic camera's picture: eight colour bars that move four pixels to the left per
// frame, with the block code (block_code.h) over them, drawn as I420 and delivered as the
// stream's format: planar I420, packed YUYV, or BGR24 with the top line first (as V4L2 has
// it).
//
// Threads: one thread at a time per instance.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/video/block_code.h"

namespace kx {

class SyntheticPicture {
 public:
  // False for a format other than YU12, YUYV and BGR3 or an odd or empty size.
  bool SetFormat(uint32_t fourcc, int width, int height);

  // The bytes of one frame in the set format.
  size_t FrameBytes() const;
  // Draws frame `index` with `code` into `out` (FrameBytes() bytes).
  void Draw(uint32_t index, BlockCode code, uint8_t* out);

 private:
  // Frame `index` as I420 into `out` (the frame itself, or the picture the other formats are
  // made from).
  void DrawI420(uint32_t index, BlockCode code, uint8_t* out);

  uint32_t fourcc_ = 0;
  int width_ = 0;
  int height_ = 0;
  std::vector<uint8_t> i420_;
};

}  // namespace kx
