// Feeds an application's pushed frame to the capture converter: a 40-byte bitmap header and
// the frame's bytes. Whatever the header says, the converter either refuses it or reads
// exactly one frame of the size it accepted (the frame is copied to a buffer of exactly that
// size, so a read past it is caught) and writes one picture of the output size.
//
// Input: one byte choosing the send size, the 40 header bytes, then the frame (a short frame
// is padded with zeros, as the source refuses short pushes before converting).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "engine/media/video/source/bitmap_header_reader.h"
#include "engine/media/video/source/capture_converter.h"

namespace {

struct Size {
  int32_t width, height;
};
// Send sizes, and some no sender uses.
constexpr Size kOutputs[] = {{160, 120}, {176, 144},  {320, 240}, {352, 288},
                             {4, 4},     {1024, 768}, {162, 120}, {640, 480}};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 + morvelta::kBitmapHeaderBytes) return 0;
  const Size output = kOutputs[data[0] % (sizeof kOutputs / sizeof kOutputs[0])];
  morvelta::BitmapHeader header;
  if (!morvelta::ReadBitmapHeader(std::span(data + 1, morvelta::kBitmapHeaderBytes), &header)) {
    __builtin_trap();
  }
  const std::span<const uint8_t> rest(data + 1 + morvelta::kBitmapHeaderBytes,
                                      size - 1 - morvelta::kBitmapHeaderBytes);

  morvelta::CaptureConverter converter(morvelta::VideoConverter::Forms::kFast);
  converter.SetOutput(
      morvelta::VideoFormat(nullptr, morvelta::VideoFormatId::kI420, output.height, output.width),
      morvelta::CaptureConverter::kCentred);
  if (!converter.SetInput(header)) {
    if (converter.input_set() || converter.InputFrameBytes() != 0) __builtin_trap();
    return 0;
  }
  const size_t frame_bytes = converter.InputFrameBytes();
  // 1024 x 1024 at 32 bits is the most a header may ask for.
  if (frame_bytes == 0 || frame_bytes > 1024u * 1024 * 4) __builtin_trap();
  std::vector<uint8_t> frame(frame_bytes, 0);
  std::copy_n(rest.begin(), std::min(rest.size(), frame_bytes), frame.begin());
  for (int pass = 0; pass < 2; ++pass) {
    if (converter.Convert(frame.data())) {
      const std::span<const uint8_t> picture = converter.GetOutput();
      const size_t expected = static_cast<size_t>(output.width) * output.height * 3 / 2;
      if (picture.size() != expected) __builtin_trap();
      volatile uint8_t sink = 0;
      for (size_t i = 0; i < picture.size(); i += 4096) sink = sink + picture[i];
      (void)sink;
    } else if (!converter.GetOutput().empty()) {
      __builtin_trap();
    }
  }
  return 0;
}
