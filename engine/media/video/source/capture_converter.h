#pragma once

// CaptureConverter: turns one frame of a camera or an application (RGB 24 or 32 bits, I420,
// IYUV, YV12, YUY2 or UYVY, at least as large as the output) into I420 of the output size,
// cutting a window out of it placed by the scale mode (5 = centred).
//
// Accepted inputs: width and height 4..1024 and multiples of 4 (a negative, top-down height
// is refused), and one of the compressions above with its own bit count; sizes are computed
// in size_t. A refused header leaves the input unset, so nothing converts until a good one
// comes.
//
// Threads: one thread at a time; the owner serialises SetInput, SetOutput and Convert.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "engine/media/video/convert/video_converter.h"
#include "engine/media/video/format/video_format.h"

namespace morvelta {

class CaptureConverter {
 public:
  static constexpr int32_t kMinInputSide = 4;
  static constexpr int32_t kMaxInputSide = 1024;
  static constexpr int kCentred = 5;

  // The vector forms where the processor has them (they give the plain forms' bytes).
  CaptureConverter();
  explicit CaptureConverter(VideoConverter::Forms forms);

  // Copies the header; false (input unset) for one it does not take.
  bool SetInput(const BitmapHeader& header);
  // The output is `format` (I420 or IYUV, 1..8192 on each side), placed by `scale_mode`.
  bool SetOutput(const VideoFormat& format, int scale_mode);

  // Converts one input frame (InputFrameBytes() bytes at `data`). True when a picture was
  // produced; GetOutput() then shows it (for an I420 input of the output size, `data`
  // itself: no copy is made).
  bool Convert(const uint8_t* data);
  // The last picture Convert produced, w x h x 3 / 2 bytes of the output size; empty
  // without one.
  std::span<const uint8_t> GetOutput() const;

  // The bytes one input frame has; 0 while the input is unset.
  size_t InputFrameBytes() const;
  bool input_set() const { return (flags_ & kInputSet) != 0; }
  bool output_set() const { return (flags_ & kOutputSet) != 0; }
  const BitmapHeader& input_header() const { return input_header_; }
  const BitmapHeader& output_header() const { return output_header_; }

 private:
  static constexpr uint32_t kInputSet = 1;
  static constexpr uint32_t kOutputSet = 2;

  // The input as I420: the frame itself, or the input-size buffer after conversion.
  const uint8_t* ToI420(const uint8_t* data);

  std::vector<uint8_t> input_buffer_;
  std::vector<uint8_t> output_buffer_;
  const uint8_t* result_ = nullptr;
  BitmapHeader input_header_;
  BitmapHeader output_header_;
  VideoConverter converter_;
  uint32_t flags_ = 0;
  int scale_mode_ = kCentred;
};

}  // namespace morvelta
