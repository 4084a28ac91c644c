/*
 * Turns an input frame into I420 of the output size in two stages: a colour conversion into an
 * input-size buffer, then a cut into an output-size buffer. Each stage is skipped when the frame
 * already fits, so the result can lie in either buffer or in the caller's own memory. SetInput and
 * SetOutput must both have succeeded before Convert does anything, and each of them drops the
 * previous result.
 */
#include "engine/media/video/source/capture_converter.h"

#include "engine/core/util/cpu_info.h"

namespace morvelta {
namespace {

constexpr uint32_t kI420 = FourCc('I', '4', '2', '0');
constexpr uint32_t kIyuv = FourCc('I', 'Y', 'U', 'V');
constexpr uint32_t kYv12 = FourCc('Y', 'V', '1', '2');
constexpr uint32_t kYuy2 = FourCc('Y', 'U', 'Y', '2');
constexpr uint32_t kUyvy = FourCc('U', 'Y', 'V', 'Y');

// The compressions the converter reads, each with the one bit count it has.
struct InputKind {
  uint32_t compression;
  uint16_t bit_count;
};
constexpr InputKind kInputKinds[] = {
    {kRgbCompression, 24}, {kRgbCompression, 32}, {kI420, 12}, {kIyuv, 12},
    {kYv12, 12},           {kYuy2, 16},           {kUyvy, 16}};

// Sides in multiples of 4 keep the plane sizes below exact, and make a 24-bit row of 3 x width
// bytes a multiple of 4 too, so rows need no padding.
bool SideOk(int32_t side) {
  return side >= CaptureConverter::kMinInputSide && side <= CaptureConverter::kMaxInputSide &&
         side % 4 == 0;
}

// A full luma plane plus two quarter-size chroma planes: 320x240 gives 76800 + 2 x 19200 = 115200
// bytes.
size_t I420Bytes(int32_t width, int32_t height) {
  return static_cast<size_t>(width) * static_cast<size_t>(height) * 3 / 2;
}

VideoConverter::Forms FormsForThisProcessor() {
  return (GetCpuFeatures() & kCpuFeatureMmx) != 0 ? VideoConverter::Forms::kFast
                                                  : VideoConverter::Forms::kPlain;
}

}  // namespace

CaptureConverter::CaptureConverter() : CaptureConverter(FormsForThisProcessor()) {}

CaptureConverter::CaptureConverter(VideoConverter::Forms forms) : converter_(forms) {}

bool CaptureConverter::SetInput(const BitmapHeader& header) {
  flags_ &= ~kInputSet;
  // The result may point into the buffer reassigned below, so it is dropped first.
  result_ = nullptr;
  bool known = false;
  for (const InputKind& kind : kInputKinds) {
    // Both fields must match in the same row: uncompressed RGB with 16 bits is refused although
    // each value occurs in the table.
    known = known || (kind.compression == header.compression && kind.bit_count == header.bit_count);
  }
  if (!known || !SideOk(header.width) || !SideOk(header.height)) return false;
  input_header_ = header;
  input_buffer_.assign(I420Bytes(header.width, header.height), 0);
  flags_ |= kInputSet;
  return true;
}

bool CaptureConverter::SetOutput(const VideoFormat& format, int scale_mode) {
  flags_ &= ~kOutputSet;
  result_ = nullptr;
  BitmapHeader header;
  if ((format.id() != VideoFormatId::kI420 && format.id() != VideoFormatId::kIyuv) ||
      format.width() <= 0 || format.height() <= 0 || format.width() > kMaxPictureSide ||
      format.height() > kMaxPictureSide || !format.ToBitmapHeader(&header)) {
    return false;
  }
  output_header_ = header;
  output_buffer_.assign(I420Bytes(header.width, header.height), 0);
  scale_mode_ = scale_mode;
  flags_ |= kOutputSet;
  return true;
}

size_t CaptureConverter::InputFrameBytes() const {
  if (!input_set()) return 0;
  const size_t pixels =
      static_cast<size_t>(input_header_.width) * static_cast<size_t>(input_header_.height);
  // For example, 320x240 in YUY2 (16 bits) takes 153600 bytes, and in I420 (12 bits) 115200.
  return pixels * input_header_.bit_count / 8;
}

const uint8_t* CaptureConverter::ToI420(const uint8_t* data) {
  const int w = input_header_.width, h = input_header_.height;
  uint8_t* y = input_buffer_.data();
  uint8_t* u = y + static_cast<size_t>(w) * h;
  // V follows U, which is a quarter of the luma: for 320x240, U starts at 76800 and V at 96000.
  uint8_t* v = y + static_cast<size_t>(w) * h * 5 / 4;
  bool ok = false;
  switch (input_header_.compression) {
    case kRgbCompression:
      ok = input_header_.bit_count == 24 ? converter_.Rgb24ToI420(data, y, u, v, 3 * w, h, w)
                                         : converter_.Rgb32ToI420(data, y, u, v, 4 * w, h, w);
      break;
    case kI420:
    case kIyuv:
      // IYUV has the same plane order as I420, so both pass through without a copy.
      return data;
    case kYv12:
      ok = converter_.Yv12ToI420(data, y, u, v, w, h, w);
      break;
    case kYuy2:
      ok = converter_.Yuy2ToI420(data, y, u, v, 2 * w, h, w);
      break;
    case kUyvy:
      ok = converter_.UyvyToI420(data, y, u, v, 2 * w, h, w);
      break;
    default:
      break;
  }
  return ok ? input_buffer_.data() : nullptr;
}

bool CaptureConverter::Convert(const uint8_t* data) {
  result_ = nullptr;
  if (!input_set() || !output_set() || data == nullptr) return false;
  const uint8_t* picture = ToI420(data);
  if (picture == nullptr) return false;
  const int in_w = input_header_.width, in_h = input_header_.height;
  const int out_w = output_header_.width, out_h = output_header_.height;
  if (in_w == out_w && in_h == out_h) {
    // For I420 input this is the caller's memory, so the output must be used before the caller
    // frees or overwrites the frame.
    result_ = picture;
    return true;
  }
  if (!VideoConverter::CropCopy(picture, output_buffer_.data(), in_w, in_h, out_w, out_h,
                                scale_mode_)) {
    return false;
  }
  result_ = output_buffer_.data();
  return true;
}

std::span<const uint8_t> CaptureConverter::GetOutput() const {
  if (result_ == nullptr || !input_set() || !output_set()) return {};
  return {result_, I420Bytes(output_header_.width, output_header_.height)};
}

}  // namespace morvelta
