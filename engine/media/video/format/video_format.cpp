/*
 * Translates between capture fourccs, the engine's format ids and bitmap headers. A fourcc becomes
 * an id in VideoFormatIdFromFourCc; ToBitmapHeader takes an id through LookUpVideoFormat to a
 * depth and a compression and fills the header, which Write turns into bytes. The two tables are
 * not inverses of each other: an id such as YVYU is recognised by its fourcc but has
 * kNoCompression in the header.
 */
#include "engine/media/video/format/video_format.h"

#include <cstdint>
#include <iterator>

#include "engine/core/wire/byte_writer.h"

namespace morvelta {
namespace {

// Indexed by id - 1.
constexpr VideoFormatInfo kFormatTable[] = {
    {16, kNoCompression},              // 1 CLPL
    {12, FourCc('I', 'Y', 'U', 'V')},  // 2 IYUV
    {12, FourCc('I', '4', '2', '0')},  // 3 I420
    {9, FourCc('Y', 'V', 'U', '9')},   // 4 YVU9
    {16, kNoCompression},              // 5 Y411
    {16, kNoCompression},              // 6 Y41P
    {16, FourCc('Y', 'U', 'Y', '2')},  // 7 YUY2
    {16, kNoCompression},              // 8 YVYU
    {16, FourCc('U', 'Y', 'V', 'Y')},  // 9 UYVY
    {16, kNoCompression},              // 10 Y211
    {12, FourCc('Y', 'V', '1', '2')},  // 11 YV12
    {16, kNoCompression},              // 12 CLJR
    {9, FourCc('I', 'F', '0', '9')},   // 13 IF09
    {16, kNoCompression},              // 14 CPLA
    {24, kRgbCompression},             // 15 RGB24
    {32, kRgbCompression},             // 16 RGB32
    {16, kNoCompression},              // 17 MJPG
    {16, kNoCompression},              // 18 dvsd
    {16, kNoCompression},              // 19 dvhd
    {16, kNoCompression},              // 20 dvsl
};
// Checks the number of rows, not their order. A row has to stay at its id - 1, since the lookup
// goes by position.
static_assert(std::size(kFormatTable) == kLastVideoFormatId);

struct FourCcId {
  uint32_t fourcc;
  VideoFormatId id;
};

// Scanned from the top, and several codes may share one id. YV12 is left out because its id
// depends on a setting as well as on the code.
constexpr FourCcId kFourCcTable[] = {
    // Classic capture codes.
    {FourCc('C', 'L', 'P', 'L'), VideoFormatId::kClpl},
    {FourCc('I', 'Y', 'U', 'V'), VideoFormatId::kIyuv},
    {FourCc('I', '4', '2', '0'), VideoFormatId::kI420},
    {FourCc('Y', 'V', 'U', '9'), VideoFormatId::kYvu9},
    {FourCc('Y', '4', '1', '1'), VideoFormatId::kY411},
    {FourCc('Y', '4', '1', 'P'), VideoFormatId::kY41p},
    {FourCc('Y', 'U', 'Y', '2'), VideoFormatId::kYuy2},
    {FourCc('Y', 'V', 'Y', 'U'), VideoFormatId::kYvyu},
    {FourCc('U', 'Y', 'V', 'Y'), VideoFormatId::kUyvy},
    {FourCc('Y', '2', '1', '1'), VideoFormatId::kY211},
    {FourCc('C', 'L', 'J', 'R'), VideoFormatId::kCljr},
    {FourCc('I', 'F', '0', '9'), VideoFormatId::kIf09},
    {FourCc('C', 'P', 'L', 'A'), VideoFormatId::kCpla},
    {FourCc('M', 'J', 'P', 'G'), VideoFormatId::kMjpg},
    {FourCc('d', 'v', 's', 'd'), VideoFormatId::kDvsd},
    {FourCc('d', 'v', 'h', 'd'), VideoFormatId::kDvhd},
    {FourCc('d', 'v', 's', 'l'), VideoFormatId::kDvsl},
    // V4L2 names of the same layouts.
    {FourCc('Y', 'U', '1', '2'), VideoFormatId::kI420},  // V4L2_PIX_FMT_YUV420
    {FourCc('Y', 'U', 'Y', 'V'), VideoFormatId::kYuy2},  // V4L2_PIX_FMT_YUYV
    {FourCc('J', 'P', 'E', 'G'), VideoFormatId::kMjpg},  // V4L2_PIX_FMT_JPEG
    // Windows RGB bitmaps store B, G, R(, X) per pixel: V4L2's BGR24 and BGR32/XBGR32/ABGR32.
    {FourCc('B', 'G', 'R', '3'), VideoFormatId::kRgb24},
    {FourCc('B', 'G', 'R', '4'), VideoFormatId::kRgb32},
    {FourCc('X', 'R', '2', '4'), VideoFormatId::kRgb32},
    {FourCc('A', 'R', '2', '4'), VideoFormatId::kRgb32},
};

}  // namespace

bool LookUpVideoFormat(VideoFormatId id, VideoFormatInfo* info) {
  const auto value = static_cast<int32_t>(id);
  // kInvalid is -1 and fails the lower bound, so the index below stays within 0..19. A refused
  // call leaves *info as it was.
  if (info == nullptr || value < kFirstVideoFormatId || value > kLastVideoFormatId) return false;
  *info = kFormatTable[value - 1];
  return true;
}

bool BitmapHeader::Write(std::span<uint8_t> out) const {
  if (out.size() < kBitmapHeaderBytes) return false;
  ByteWriter writer(out.first(kBitmapHeaderBytes));
  // The order of these calls is the layout: three 4-byte fields, two 2-byte ones and six more
  // 4-byte ones make 40 bytes.
  writer.WriteU32Le(size);
  writer.WriteI32Le(width);
  writer.WriteI32Le(height);
  writer.WriteU16Le(planes);
  writer.WriteU16Le(bit_count);
  writer.WriteU32Le(compression);
  writer.WriteU32Le(size_image);
  writer.WriteI32Le(x_pels_per_meter);
  writer.WriteI32Le(y_pels_per_meter);
  writer.WriteU32Le(colors_used);
  writer.WriteU32Le(colors_important);
  return writer.Ok() && writer.Written() == kBitmapHeaderBytes;
}

std::array<uint8_t, kBitmapHeaderBytes> BitmapHeader::Bytes() const {
  std::array<uint8_t, kBitmapHeaderBytes> bytes{};
  Write(bytes);
  return bytes;
}

bool VideoFormat::ToBitmapHeader(BitmapHeader* header) const {
  VideoFormatInfo info;
  if (header == nullptr || !LookUpVideoFormat(id_, &info) || width_ < 0 || height_ < 0) {
    return false;
  }
  // Multiplying before dividing keeps the fractions of a byte in 9- and 12-bit formats: 160x120 at
  // 9 bits is 21600 bytes, while 9 / 8 taken first would give 19200.
  const uint64_t image_bytes = static_cast<uint64_t>(info.bits_per_pixel) *
                               static_cast<uint64_t>(width_) * static_cast<uint64_t>(height_) / 8;
  // The refusals come before the first write to *header, so a failed call leaves it unchanged.
  if (image_bytes > UINT32_MAX) return false;
  *header = BitmapHeader{};
  header->size = kBitmapHeaderBytes;
  header->width = width_;
  header->height = height_;
  header->planes = 1;
  header->bit_count = info.bits_per_pixel;
  header->compression = info.compression;
  header->size_image = static_cast<uint32_t>(image_bytes);
  return true;
}

VideoFormatId VideoFormatIdFromFourCc(uint32_t fourcc, bool invert_uv) {
  // YV12 stores V ahead of U. Answering I420 moves no bytes; it makes later code read the first
  // chroma plane as U.
  if (fourcc == FourCc('Y', 'V', '1', '2')) {
    return invert_uv ? VideoFormatId::kYv12 : VideoFormatId::kI420;
  }
  for (const FourCcId& entry : kFourCcTable) {
    if (entry.fourcc == fourcc) return entry.id;
  }
  return VideoFormatId::kInvalid;
}

}  // namespace morvelta
