/*
 * Wraps one library context, ctx_, which serves as an encoder or a decoder depending on which open
 * call came last. Encode checks the headers against the opened picture, converts the input to
 * planar I420 in the library's own input frame, compresses it with one retry as a key frame and
 * copies the result out. Decode lends the caller's buffers to the context for one call and, after
 * a failure, refuses predicted frames until another kind arrives. opened_ and ctx_.mode gate both;
 * GetOutputFormat and DecoderQuery need no open.
 */
#include "engine/media/video/codec/video_codec.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "engine/media/video/codec/bitmap_header_fields.h"
#include "engine/media/video/codec/compress_fault_switch.h"

namespace morvelta {
namespace {

namespace bh = bitmap_header;

// The fixed settings the context carries from creation, and those encoding starts with.
constexpr int32_t kFixedSetting = 10000;
constexpr int32_t kBudgetFps = 7;
constexpr int32_t kStartSetting = 150;
constexpr int32_t kStartFlag = 1;

// Input pixel codes of Encode.
constexpr int kInputRgb24 = 17;
constexpr int kInputRgb32 = 18;
constexpr int kInputUyvy = 32;
constexpr int kInputYuy2 = 33;
constexpr int kInputYvyu = 34;
constexpr int kInputYv12 = 64;
constexpr int kInputI420 = 65;

// Maps the header to one of the input codes, or 0 for a format Encode must refuse. Several
// compression values share a code where the byte layout is treated as the same, as with V422, YUY2
// and YUYV.
int InputPixelCode(std::span<const uint8_t> header) {
  switch (bh::Compression(header)) {
    case bh::kRgb:
      if (bh::BitCount(header) == 24) return kInputRgb24;
      if (bh::BitCount(header) == 32) return kInputRgb32;
      return 0;
    case bh::kI420:
    case bh::kIyuv:
      return kInputI420;
    case bh::kYv12:
      return kInputYv12;
    case bh::kV422:
    case bh::kYuy2:
    case bh::kYuyv:
      return kInputYuy2;
    case bh::kYvyu:
      return kInputYvyu;
    case bh::kUyvy:
      return kInputUyvy;
    default:
      return 0;
  }
}

// The least number of input bytes for a picture, without line padding. The default covers the
// planar 4:2:0 codes: 640 x 480 needs 307200 * 3 / 2 = 460800 bytes.
size_t InputBytes(int pixel_code, size_t pixels) {
  switch (pixel_code) {
    case kInputRgb24:
      return pixels * 3;
    case kInputRgb32:
      return pixels * 4;
    case kInputUyvy:
    case kInputYuy2:
    case kInputYvyu:
      return pixels * 2;
    default:
      return pixels * 3 / 2;
  }
}

// Byte positions of the samples within a four-byte group, which holds two pixels with a luma each
// and one shared U and V.
struct PackedLayout {
  int y0;
  int u;
  int y1;
  int v;
};

// In UYVY the bytes run U, Y, V, Y, so the first luma is at 1 and U at 0. The default is the YUY2
// order.
PackedLayout LayoutOf(int pixel_code) {
  switch (pixel_code) {
    case kInputUyvy:
      return {1, 0, 3, 2};
    case kInputYvyu:
      return {0, 3, 2, 1};
    default:
      return {0, 1, 2, 3};
  }
}

// Packed 4:2:2 to I420: luma of both lines kept, chroma of the line pair averaged (rounded
// down).
void PackedToI420(const uint8_t* src, int pixel_code, int32_t width, int32_t height, uint8_t* y,
                  uint8_t* u, uint8_t* v) {
  const PackedLayout at = LayoutOf(pixel_code);
  const size_t stride = static_cast<size_t>(width) * 2;
  // Two lines are taken at a time because I420 has one chroma line for every two luma lines.
  for (int32_t row = 0; row + 1 < height; row += 2) {
    const uint8_t* line0 = src + stride * row;
    const uint8_t* line1 = line0 + stride;
    uint8_t* y0 = y + static_cast<size_t>(width) * row;
    uint8_t* y1 = y0 + width;
    uint8_t* u_row = u + static_cast<size_t>(width / 2) * (row / 2);
    uint8_t* v_row = v + static_cast<size_t>(width / 2) * (row / 2);
    for (int32_t pair = 0; pair < width / 2; ++pair) {
      // One group gives two luma samples per line but one chroma sample for the line pair: a width
      // of 640 has 320 groups.
      const uint8_t* p0 = line0 + 4 * pair;
      const uint8_t* p1 = line1 + 4 * pair;
      y0[2 * pair] = p0[at.y0];
      y0[2 * pair + 1] = p0[at.y1];
      y1[2 * pair] = p1[at.y0];
      y1[2 * pair + 1] = p1[at.y1];
      // The sum is computed as int, so it cannot overflow a byte before the shift: 100 and 103
      // give 203 >> 1 = 101.
      u_row[pair] = static_cast<uint8_t>((p0[at.u] + p1[at.u]) >> 1);
      v_row[pair] = static_cast<uint8_t>((p0[at.v] + p1[at.v]) >> 1);
    }
  }
}

struct OutputFormat {
  int32_t pixel_code;
  int32_t stride;
};

// The decoder's output pixel code and stride for an output header; pixel code 0 when the
// format is not one it writes.
OutputFormat OutputFormatOf(std::span<const uint8_t> header, int32_t width) {
  // The stride is in bytes per line for RGB, the packed formats and CLJR; the planar formats carry
  // 0. DecoderOpen copies both numbers into the context.
  switch (bh::Compression(header)) {
    case bh::kRgb:
      if (bh::BitCount(header) == 32) return {XC_PIXEL_RGB32, 4 * width};
      if (bh::BitCount(header) == 24) return {XC_PIXEL_RGB24, 3 * width};
      return {0, 0};
    case bh::kI420:
    case bh::kIyuv:
      return {XC_PIXEL_I420, 0};
    case bh::kYv12:
      return {XC_PIXEL_YV12, 0};
    case bh::kYuy2:
      return {XC_PIXEL_YUY2, 2 * width};
    case bh::kIf09:
      return {XC_PIXEL_IF09, 0};
    case bh::kCljr:
      return {XC_PIXEL_CLJR, width};
    case bh::kUyvy:
      return {XC_PIXEL_UYVY, 2 * width};
    default:
      return {0, 0};
  }
}

// Both sides must be multiples of 16: 640 x 480 passes, 640 x 360 does not, since 360 leaves a
// remainder of 8.
bool DecodableSize(int32_t width, int32_t height) {
  return width > 0 && height > 0 && width <= kMaxVideoDimension && height <= kMaxVideoDimension &&
         width % 16 == 0 && height % 16 == 0;
}

}  // namespace

VideoCodec::VideoCodec(uint32_t fourcc) {
  ctx_.fixed_setting = kFixedSetting;
  ctx_.budget_fps = kBudgetFps;
  // Any code other than the first two falls back to kFourCcXcj0. The code chosen here is what
  // GetOutputFormat writes and what DecoderQuery demands of its input.
  if (fourcc == kFourCcXc00) {
    ctx_.fourcc = fourcc;
    ctx_.variant = 0;
  } else if (fourcc == kFourCcXc02) {
    ctx_.fourcc = fourcc;
    ctx_.variant = 1;
  } else {
    ctx_.fourcc = kFourCcXcj0;
    ctx_.variant = 2;
  }
}

VideoCodec::~VideoCodec() { Release(); }

int VideoCodec::GetOutputFormat(std::span<const uint8_t> input_header,
                                std::span<uint8_t> output_header) {
  // An empty output span is a size query, answered before the input header is looked at.
  if (output_header.empty()) return static_cast<int>(kOutputHeaderBytes);
  if (!bh::Fits(input_header) || output_header.size() < kOutputHeaderBytes) return -1;
  // Only the 40 header bytes are the caller's; the four after them are cleared.
  std::copy_n(input_header.begin(), bh::kBytes, output_header.begin());
  std::fill(output_header.begin() + bh::kBytes, output_header.begin() + kOutputHeaderBytes,
            uint8_t{0});
  bh::SetCompression(output_header, ctx_.fourcc);
  // Worked out in 64 bits so that neither the product nor the absolute value of the lowest height
  // overflows. Three bytes per pixel are announced: 640 x 480 gives 921600. A top-down picture
  // counts the same.
  const int64_t image_bytes = static_cast<int64_t>(bh::Width(input_header)) *
                              std::abs(static_cast<int64_t>(bh::Height(input_header))) * 3;
  bh::SetImageSize(output_header, static_cast<uint32_t>(image_bytes));
  return 0;
}

int VideoCodec::EncoderOpen(std::span<const uint8_t> input_header,
                            std::span<uint8_t> /*output_header*/, int32_t key_interval) {
  // Whatever was open before is released first, so a failed open leaves the codec closed and not
  // in its former state.
  Release();
  if (!bh::Fits(input_header)) return kCodecBadFormat;
  const int32_t width = bh::Width(input_header);
  const int32_t height = bh::Height(input_header);
  // The height must be positive here, while Encode compares absolute heights and so also takes a
  // top-down header.
  if (width <= 0 || height <= 0 || width > kMaxVideoDimension || height > kMaxVideoDimension) {
    return kCodecBadFormat;
  }
  ctx_.key_interval = key_interval;
  ctx_.width = width;
  ctx_.height = height;
  ctx_.mode = XC_MODE_ENCODE;
  ctx_.start_setting = kStartSetting;
  ctx_.start_flag = kStartFlag;
  ctx_.start_extra = 0;
  opened_ = true;
  // Mode, size and start settings must be in the context before this call. On failure Release also
  // takes back opened_, which was set just above.
  if (XCcodecInit(&ctx_) != XC_OK) {
    Release();
    return -1;
  }
  return 0;
}

int VideoCodec::ConvertInput(int pixel_code, int32_t width, int32_t height,
                             std::span<const uint8_t> input) {
  // The planes lie one after another in the input frame, Y then U then V: at 640 x 480 U starts at
  // 307200 and V at 384000. A shorter input is refused before anything is read from it.
  const size_t pixels = static_cast<size_t>(width) * height;
  if (input.size() < InputBytes(pixel_code, pixels)) return kCodecNoContext;
  uint8_t* y = ctx_.input_frame;
  uint8_t* u = y + pixels;
  uint8_t* v = u + pixels / 4;
  switch (pixel_code) {
    case kInputRgb24:
      return BMP24ToYUV420(&ctx_, input.data(), y, u, v, width, height, width, height, 3 * width) ==
                     XC_OK
                 ? 0
                 : kCodecNoContext;
    case kInputRgb32:
      return BMP32ToYUV420(&ctx_, input.data(), y, u, v, width, height, width, height, 4 * width) ==
                     XC_OK
                 ? 0
                 : kCodecNoContext;
    case kInputUyvy:
    case kInputYuy2:
    case kInputYvyu:
      PackedToI420(input.data(), pixel_code, width, height, y, u, v);
      return 0;
    case kInputYv12:
      // V comes first in YV12; the planes are placed, the caller's frame stays as it is.
      std::memcpy(y, input.data(), pixels);
      // The U plane of YV12 lies behind both the luma and the V plane, hence the extra quarter.
      std::memcpy(u, input.data() + pixels + pixels / 4, pixels / 4);
      std::memcpy(v, input.data() + pixels, pixels / 4);
      return 0;
    default:
      // A caller may have filled the span from InputFrame directly. The picture is then already in
      // place, and the copy is skipped because memcpy must not be given overlapping ranges.
      if (input.data() != y) std::memcpy(y, input.data(), pixels * 3 / 2);
      return 0;
  }
}

// Lets a caller write I420 straight into the library's buffer. The span is empty unless an encoder
// is open, and it must not be kept past a release or another open.
std::span<uint8_t> VideoCodec::InputFrame() {
  if (!opened_ || ctx_.mode != XC_MODE_ENCODE || ctx_.input_frame == nullptr) return {};
  return {ctx_.input_frame, static_cast<size_t>(ctx_.width) * ctx_.height * 3 / 2};
}

int VideoCodec::CompressFrame() {
  // An ordered fault stands in for the library call, which is then not made at all. The first try
  // and the retry in Encode each take their own fault, so two are needed to make one Encode fail.
  return TakeCompressFault() ? XC_ERR_CODEC : XCcodecCompressFrame(&ctx_);
}

int VideoCodec::Encode(const CompressRecord& record) {
  if (!opened_ || ctx_.mode != XC_MODE_ENCODE) return kCodecNoContext;
  // A context that has lost its initialisation is set up again here, before ConvertInput writes
  // into its input frame.
  if (ctx_.initialised == 0 && XCcodecInit(&ctx_) != XC_OK) return kCodecNoContext;
  if (!bh::Fits(record.input_header) || record.output_header.size() < kOutputHeaderBytes) {
    return kCodecNoContext;
  }
  const int pixel_code = InputPixelCode(record.input_header);
  if (pixel_code == 0) return kCodecNoContext;
  // The library's input frame is sized for the opened picture; nothing else may go in.
  const int32_t width = bh::Width(record.input_header);
  // The height is taken from the output header, so the check below ties both headers to the opened
  // picture.
  const int32_t height = std::abs(bh::Height(record.output_header));
  if (width != ctx_.width || height != ctx_.height ||
      std::abs(bh::Height(record.input_header)) != ctx_.height) {
    return kCodecNoContext;
  }
  if (const int result = ConvertInput(pixel_code, width, height, record.input); result != 0) {
    return result;
  }

  ctx_.key_flag = (record.flags & kCompressKeyFrame) != 0 ? 1 : 0;
  if (CompressFrame() != XC_OK) {
    // The library restarts itself on the next compress; the picture stays in its buffer.
    XCcodecAbort(&ctx_);
    // After the abort the picture is compressed again from the same input frame, now as a key
    // frame, which does not depend on earlier frames.
    ctx_.key_flag = 1;
    if (CompressFrame() != XC_OK) return kCodecCompressFailed;
  }
  // Checked before the header and the output are written, so a buffer that is too small leaves
  // both untouched.
  if (ctx_.compressed_size > record.output.size()) return kCodecCompressFailed;
  bh::SetImageSize(record.output_header, ctx_.compressed_size);
  std::memcpy(record.output.data(), ctx_.compressed, ctx_.compressed_size);
  // Taken from the context and not from record.flags, because the retry may have turned the frame
  // into a key frame.
  if (record.out_flags != nullptr) *record.out_flags = ctx_.key_flag == 1 ? kOutFlagKeyFrame : 0;
  return 0;
}

// Changes nothing in the context, so it can be asked before opening. An empty output header asks
// about the input alone; otherwise both must have the same width and absolute height.
int VideoCodec::DecoderQuery(std::span<const uint8_t> input_header,
                             std::span<const uint8_t> output_header) {
  if (!bh::Fits(input_header)) return kCodecBadFormat;
  const int32_t width = bh::Width(input_header);
  const int32_t height = std::abs(bh::Height(input_header));
  // The size comes from the peer: it bounds every buffer, so it is capped here.
  if (!DecodableSize(width, height) || bh::Compression(input_header) != ctx_.fourcc) {
    return kCodecBadFormat;
  }
  if (output_header.empty()) return 0;
  if (!bh::Fits(output_header)) return kCodecBadFormat;
  if (bh::Width(output_header) != width || std::abs(bh::Height(output_header)) != height) {
    return kCodecBadFormat;
  }
  // The bit count of an RGB output is not looked at here; OutputFormatOf settles it when the
  // decoder is opened.
  switch (bh::Compression(output_header)) {
    case bh::kRgb:
    case bh::kI420:
    case bh::kIyuv:
    case bh::kYv12:
    case bh::kYuy2:
    case bh::kUyvy:
    case bh::kIf09:
    case bh::kCljr:
      return 0;
    default:
      return kCodecBadFormat;
  }
}

int VideoCodec::DecoderOpen(std::span<const uint8_t> input_header,
                            std::span<const uint8_t> output_header) {
  Release();
  if (!bh::Fits(input_header) || !bh::Fits(output_header)) return kCodecBadFormat;
  const int32_t width = bh::Width(input_header);
  const int32_t height = std::abs(bh::Height(input_header));
  if (!DecodableSize(width, height)) return kCodecBadFormat;
  // The output format is settled before the context is changed, so an unsupported one is refused
  // without calling the library.
  const OutputFormat format = OutputFormatOf(output_header, width);
  if (format.pixel_code == 0) return kCodecBadFormat;
  ctx_.width = width;
  ctx_.height = height;
  ctx_.mode = XC_MODE_DECODE;
  ctx_.out_pixel_code = format.pixel_code;
  ctx_.out_stride = format.stride;
  opened_ = true;
  if (XCcodecInit(&ctx_) != XC_OK) {
    Release();
    return kCodecBadFormat;
  }
  ctx_.needs_key = 0;
  return 0;
}

// The least output size Decode accepts: 640 x 480 as RGB32 needs 1228800 bytes. Formats without a
// case of their own, IF09 and CLJR among them, are held to the planar size.
size_t VideoCodec::DecodedPictureBytes() const {
  const size_t pixels = static_cast<size_t>(ctx_.width) * ctx_.height;
  switch (ctx_.out_pixel_code) {
    case XC_PIXEL_RGB32:
      return pixels * 4;
    case XC_PIXEL_RGB24:
      return pixels * 3;
    case XC_PIXEL_YUY2:
    case XC_PIXEL_UYVY:
      return pixels * 2;
    default:
      return pixels * 3 / 2;
  }
}

int VideoCodec::Decode(const DecompressRecord& record) {
  if (!opened_ || ctx_.mode != XC_MODE_DECODE) return kCodecNoContext;
  // Set after a failed decode. The first frame not flagged as predicted sets the library up again
  // and clears it; if that setup fails the flag stays, so the next such frame tries again.
  if (ctx_.needs_key != 0) {
    // Predicted frames cannot repair the damage; they do not reach the library.
    if ((record.flags & kDecompressNotKeyFrame) != 0) return kCodecNeedKeyFrame;
    if (XCcodecInit(&ctx_) != XC_OK) return kCodecNoContext;
    ctx_.needs_key = 0;
  }
  if (ctx_.initialised == 0) return kCodecNoContext;
  const size_t pixels = static_cast<size_t>(ctx_.width) * ctx_.height;
  // The output must hold a whole picture before the library writes to it, and the input is limited
  // in proportion to the picture size.
  if (record.output.size() < DecodedPictureBytes() ||
      record.input.size() > pixels * kMaxCompressedBytesPerPixel) {
    return kCodecNoContext;
  }
  ctx_.compressed = record.input.data();
  ctx_.compressed_size = static_cast<uint32_t>(record.input.size());
  ctx_.output = record.output.data();
  // The two chroma planes follow the luma, a quarter of its size each. The pointers are placed
  // alike for both formats; only out_pixel_code tells them apart.
  if (ctx_.out_pixel_code == XC_PIXEL_I420 || ctx_.out_pixel_code == XC_PIXEL_YV12) {
    ctx_.out_u = ctx_.output + pixels;
    ctx_.out_v = ctx_.out_u + pixels / 4;
  } else {
    ctx_.out_u = nullptr;
    ctx_.out_v = nullptr;
  }
  const int result = XCcodecDecompressFrame(&ctx_);
  // Nothing of the caller's may be reached through the context after the call.
  ctx_.compressed = nullptr;
  ctx_.compressed_size = 0;
  ctx_.output = ctx_.out_u = ctx_.out_v = nullptr;
  if (result == XC_OK) return 0;
  // If frame 10 fails, predicted frames 11 to 14 return kCodecNeedKeyFrame without reaching the
  // library, and a key frame 15 starts decoding afresh.
  XCcodecAbort(&ctx_);
  ctx_.needs_key = 1;
  return kCodecNeedKeyFrame;
}

// An empty block asks for the size needed, even when nothing is open. Reading the block itself
// works for an open encoder or decoder, since only opened_ is checked.
int VideoCodec::GetRateBlock(std::span<uint8_t> block) {
  if (block.empty()) return XC_RATE_BLOCK_BYTES;
  if (!opened_ || block.size() < XC_RATE_BLOCK_BYTES) return -1;
  return XCcodecGetBitrate(&ctx_, block.data());
}

int VideoCodec::SetRateBlock(std::span<const uint8_t> block) {
  // There is no size query here: an empty block is refused like any other short one.
  if (!opened_ || block.size() < XC_RATE_BLOCK_BYTES) return -1;
  return XCcodecSetBitrate(&ctx_, block.data());
}

void VideoCodec::Release() {
  // Runs from the destructor, at the start of both opens and after a failed setup, so it has to
  // cope with a context that holds no state.
  if (ctx_.state != nullptr) XCcodecRelease(&ctx_);
  ctx_.compressed = nullptr;
  ctx_.compressed_size = 0;
  ctx_.needs_key = 0;
  opened_ = false;
}

}  // namespace morvelta
