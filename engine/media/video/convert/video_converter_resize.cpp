// The free resizers of VideoConverter, on libyuv's bilinear scalers.

#include <libyuv/scale.h>
#include <libyuv/scale_argb.h>
#include <libyuv/scale_rgb.h>

#include <cstddef>

#include "engine/media/video/convert/video_converter.h"

namespace morvelta {
namespace {

// A side has to lie in 1..kMaxPictureSide. Zero and negative values must not get through, since
// libyuv takes a negative source height as a request to flip the picture.
bool SidesOk(int src_width, int src_height, int dst_width, int dst_height) {
  auto ok = [](int side) { return side > 0 && side <= kMaxPictureSide; };
  return ok(src_width) && ok(src_height) && ok(dst_width) && ok(dst_height);
}

}  // namespace

bool VideoConverter::ResizePlane(const uint8_t* src, uint8_t* dst, int src_width, int src_height,
                                 int dst_width, int dst_height, int /*interpolation*/) {
  if (!src || !dst || !SidesOk(src_width, src_height, dst_width, dst_height)) return false;
  libyuv::ScalePlane(src, src_width, src_width, src_height, dst, dst_width, dst_width, dst_height,
                     libyuv::kFilterBilinear);
  return true;
}

bool VideoConverter::ResizeRGB32(const uint8_t* src, uint8_t* dst, int src_width, int src_height,
                                 int dst_width, int dst_height, int /*interpolation*/) {
  if (!src || !dst || !SidesOk(src_width, src_height, dst_width, dst_height)) return false;
  // Strides are in bytes, four to a pixel. libyuv answers 0 for success, which the comparison
  // turns into true.
  return libyuv::ARGBScale(src, 4 * src_width, src_width, src_height, dst, 4 * dst_width, dst_width,
                           dst_height, libyuv::kFilterBilinear) == 0;
}

// Rows are packed at exactly three bytes a pixel, without the 4-byte row alignment of Windows
// bitmaps: a picture 10 wide has rows of 30 bytes, not 32.
bool VideoConverter::ResizeRGB24(const uint8_t* src, uint8_t* dst, int src_width, int src_height,
                                 int dst_width, int dst_height, int /*interpolation*/) {
  if (!src || !dst || !SidesOk(src_width, src_height, dst_width, dst_height)) return false;
  return libyuv::RGBScale(src, 3 * src_width, src_width, src_height, dst, 3 * dst_width, dst_width,
                          dst_height, libyuv::kFilterBilinear) == 0;
}

bool VideoConverter::ResizeI420(const uint8_t* src, uint8_t* dst, int src_width, int src_height,
                                int dst_width, int dst_height, int interpolation) {
  // Chroma has half the luma size in both directions, so an odd side would have no whole chroma
  // plane. Even and positive also means at least 2, so the halved sides pass SidesOk.
  if (!src || !dst || !SidesOk(src_width, src_height, dst_width, dst_height) ||
      src_width % 2 != 0 || src_height % 2 != 0 || dst_width % 2 != 0 || dst_height % 2 != 0) {
    return false;
  }
  const ptrdiff_t src_luma = static_cast<ptrdiff_t>(src_width) * src_height;
  const ptrdiff_t dst_luma = static_cast<ptrdiff_t>(dst_width) * dst_height;
  const int sw = src_width / 2, sh = src_height / 2, dw = dst_width / 2, dh = dst_height / 2;
  // Y, U and V follow one another, each chroma plane a quarter of the luma. For 320x240, U starts
  // at 76800 and V at 96000, both 160x120.
  return ResizePlane(src, dst, src_width, src_height, dst_width, dst_height, interpolation) &&
         ResizePlane(src + src_luma, dst + dst_luma, sw, sh, dw, dh, interpolation) &&
         ResizePlane(src + src_luma + src_luma / 4, dst + dst_luma + dst_luma / 4, sw, sh, dw, dh,
                     interpolation);
}

}  // namespace morvelta
