#pragma once

// VideoFormat: a picture described by the engine's pixel-format id and its size, and the 40-byte
// bitmap header that the codec and the renderers take. The id table and the V4L2 fourcc mapping
// live here too, so that capture, codec and render code agree on one numbering.
//
// Thread safety: plain values and pure functions.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace morvelta {

// The engine's pixel-format numbering; 1..20 are the only valid ids.
enum class VideoFormatId : int32_t {
  kInvalid = -1,
  kClpl = 1,
  kIyuv = 2,
  kI420 = 3,
  kYvu9 = 4,
  kY411 = 5,
  kY41p = 6,
  kYuy2 = 7,
  kYvyu = 8,
  kUyvy = 9,
  kY211 = 10,
  kYv12 = 11,
  kCljr = 12,
  kIf09 = 13,
  kCpla = 14,
  kRgb24 = 15,
  kRgb32 = 16,
  kMjpg = 17,
  kDvsd = 18,
  kDvhd = 19,
  kDvsl = 20,
};

inline constexpr int32_t kFirstVideoFormatId = 1;
inline constexpr int32_t kLastVideoFormatId = 20;
inline constexpr size_t kBitmapHeaderBytes = 40;
// Compression value of formats that have no fourcc of their own in the bitmap header.
inline constexpr uint32_t kNoCompression = 0xFFFFFFFFu;
inline constexpr uint32_t kRgbCompression = 0;

// A four-character code as the little-endian value of its bytes ("I420" -> 0x30323449).
constexpr uint32_t FourCc(char a, char b, char c, char d) {
  return static_cast<uint32_t>(static_cast<uint8_t>(a)) |
         static_cast<uint32_t>(static_cast<uint8_t>(b)) << 8 |
         static_cast<uint32_t>(static_cast<uint8_t>(c)) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(d)) << 24;
}

// Bits per pixel and bitmap-header compression of one id.
struct VideoFormatInfo {
  uint16_t bits_per_pixel = 0;
  uint32_t compression = 0;
};

// False for ids outside 1..20.
bool LookUpVideoFormat(VideoFormatId id, VideoFormatInfo* info);

// BITMAPINFOHEADER fields, in wire order.
struct BitmapHeader {
  uint32_t size = 0;
  int32_t width = 0;
  int32_t height = 0;
  uint16_t planes = 0;
  uint16_t bit_count = 0;
  uint32_t compression = 0;
  uint32_t size_image = 0;
  int32_t x_pels_per_meter = 0;
  int32_t y_pels_per_meter = 0;
  uint32_t colors_used = 0;
  uint32_t colors_important = 0;

  // Writes the 40 little-endian bytes; false (and nothing written) when `out` is too small.
  bool Write(std::span<uint8_t> out) const;
  std::array<uint8_t, kBitmapHeaderBytes> Bytes() const;
};

class VideoFormat {
 public:
  VideoFormat() = default;
  // `media_type` is an opaque capture-list handle; nothing on Linux needs it, so it is only kept.
  VideoFormat(const void* media_type, VideoFormatId id, int32_t height, int32_t width)
      : media_type_(media_type), id_(id), height_(height), width_(width) {}

  const void* media_type() const { return media_type_; }
  VideoFormatId id() const { return id_; }
  int32_t height() const { return height_; }
  int32_t width() const { return width_; }

  // False for an unknown id or a negative size. The image size is computed in 64 bits and
  // refused when it does not fit the header's 32-bit field.
  bool ToBitmapHeader(BitmapHeader* header) const;

 private:
  const void* media_type_ = nullptr;
  VideoFormatId id_ = VideoFormatId::kInvalid;
  int32_t height_ = 0;
  int32_t width_ = 0;
};

// The id a capture device's pixel format (a V4L2 fourcc, or one of the classic codes such as
// "YUY2" or "IYUV") gets; kInvalid for formats the engine does not know. "YV12" gives the YV12
// id only with `invert_uv` (the "InvertUV" setting), else I420.
VideoFormatId VideoFormatIdFromFourCc(uint32_t fourcc, bool invert_uv);

}  // namespace morvelta
