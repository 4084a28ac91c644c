// Feeds arbitrary frames to XCcodecDecompressFrame as a receiver would: one decoder, frames in
// a row, a failure answered by XCcodecAbort and XCcodecInit. The output buffer has exactly the
// size of the chosen pixel code, so any write past it shows under the sanitizers.
//
// Input: byte 0 picks the output pixel code, byte 1 the size; then frames, each as an LE16
// length followed by that many bytes (a short last frame takes what is left).
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "platform/xcl/xcl.h"

namespace {

struct Output {
  int code;
  int bytes_per_4_pixels;
};
constexpr Output kOutputs[] = {
    {XC_PIXEL_I420, 6},   {XC_PIXEL_YV12, 6}, {XC_PIXEL_RGB32, 16},
    {XC_PIXEL_RGB24, 12}, {XC_PIXEL_YUY2, 8}, {XC_PIXEL_UYVY, 8},
};
struct Size {
  int width;
  int height;
};
constexpr Size kSizes[] = {{176, 144}, {320, 240}, {16, 16}, {64, 32}};
constexpr int kMaxFramesPerInput = 16;

struct Context {
  XCcodecContext ctx{};
  ~Context() { XCcodecRelease(&ctx); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const Output& output = kOutputs[data[0] % std::size(kOutputs)];
  const Size& picture = kSizes[data[1] % std::size(kSizes)];
  std::span<const uint8_t> rest(data + 2, size - 2);

  Context decoder;
  decoder.ctx.mode = XC_MODE_DECODE;
  decoder.ctx.width = picture.width;
  decoder.ctx.height = picture.height;
  decoder.ctx.budget_fps = 7;
  decoder.ctx.out_pixel_code = output.code;
  if (XCcodecInit(&decoder.ctx) != XC_OK) __builtin_trap();
  std::vector<uint8_t> out(static_cast<size_t>(picture.width) * picture.height *
                           output.bytes_per_4_pixels / 4);
  decoder.ctx.output = out.data();

  for (int n = 0; n < kMaxFramesPerInput && !rest.empty(); ++n) {
    size_t length = rest.size();
    if (rest.size() >= 2) {
      length = std::min<size_t>(rest[0] | (rest[1] << 8), rest.size() - 2);
      rest = rest.subspan(2);
    }
    // A copy of exactly the frame's length, so a read past it is caught.
    const std::vector<uint8_t> frame(rest.begin(), rest.begin() + length);
    rest = rest.subspan(length);
    decoder.ctx.compressed = frame.data();
    decoder.ctx.compressed_size = static_cast<uint32_t>(frame.size());
    if (XCcodecDecompressFrame(&decoder.ctx) != XC_OK) {
      if (decoder.ctx.error_flag != 1) __builtin_trap();
      XCcodecAbort(&decoder.ctx);
      if (XCcodecInit(&decoder.ctx) != XC_OK) __builtin_trap();
    }
  }
  return 0;
}
