/*
 * Copies or converts a decoded I420 picture into the caller's buffer with libyuv. WritePicture
 * checks format and size first, then hands the planar codes to WritePlanar and converts the packed
 * ones itself, using the caller's stride. BytesPerPixel drives both the support query and the
 * packed path, so a new packed code needs an entry there as well as a conversion case.
 */
#include "platform/xcl/picture_writer.h"

#include <libyuv/convert.h>
#include <libyuv/convert_argb.h>
#include <libyuv/convert_from.h>

#include <cstddef>

#include "platform/xcl/xcl.h"

namespace kx::xcl {

namespace {

int BytesPerPixel(int pixel_code) {
  switch (pixel_code) {
    case XC_PIXEL_RGB32:
      return 4;
    case XC_PIXEL_RGB24:
      return 3;
    case XC_PIXEL_YUY2:
    case XC_PIXEL_UYVY:
      return 2;
    default:
      return 0;
  }
}

bool WritePlanar(const vpx_image_t& picture, const PictureTarget& target) {
  const std::size_t luma = static_cast<std::size_t>(target.width) * target.height;
  std::uint8_t* first = target.chroma1 ? target.chroma1 : target.output + luma;
  // A chroma plane takes a quarter of the luma bytes: 64 x 48 has 3072 of them, so packed planes
  // start at offsets 3072 and 3840. This needs even sizes. With only chroma1 given, the second
  // plane follows that one, not the luma.
  std::uint8_t* second = target.chroma2 ? target.chroma2 : first + luma / 4;
  // YV12 keeps V before U.
  std::uint8_t* dst_u = target.pixel_code == XC_PIXEL_YV12 ? second : first;
  std::uint8_t* dst_v = target.pixel_code == XC_PIXEL_YV12 ? first : second;
  const int chroma_width = target.width / 2;
  // Rows are written tight, at width and width / 2 bytes; target.stride plays no part for planar
  // codes.
  return libyuv::I420Copy(picture.planes[VPX_PLANE_Y], picture.stride[VPX_PLANE_Y],
                          picture.planes[VPX_PLANE_U], picture.stride[VPX_PLANE_U],
                          picture.planes[VPX_PLANE_V], picture.stride[VPX_PLANE_V], target.output,
                          target.width, dst_u, chroma_width, dst_v, chroma_width, target.width,
                          target.height) == 0;
}

}  // namespace

bool IsSupportedPixelCode(int pixel_code) {
  return pixel_code == XC_PIXEL_I420 || pixel_code == XC_PIXEL_YV12 ||
         BytesPerPixel(pixel_code) != 0;
}

bool WritePicture(const vpx_image_t& picture, const PictureTarget& target) {
  // A size mismatch must stop here: the code below reads the planes and fills the buffer by the
  // target's size alone.
  if (target.output == nullptr || picture.fmt != VPX_IMG_FMT_I420 ||
      picture.d_w != static_cast<unsigned>(target.width) ||
      picture.d_h != static_cast<unsigned>(target.height)) {
    return false;
  }
  if (target.pixel_code == XC_PIXEL_I420 || target.pixel_code == XC_PIXEL_YV12) {
    return WritePlanar(picture, target);
  }
  const int bytes_per_pixel = BytesPerPixel(target.pixel_code);
  if (bytes_per_pixel == 0) return false;
  const int row_bytes = bytes_per_pixel * target.width;
  // At width 176 an RGB24 row takes 528 bytes, so a stride of 0 becomes 528 and one of 512 is
  // refused, as is a negative one.
  const int stride = target.stride == 0 ? row_bytes : target.stride;
  if (stride < row_bytes) return false;

  const std::uint8_t* y = picture.planes[VPX_PLANE_Y];
  const std::uint8_t* u = picture.planes[VPX_PLANE_U];
  const std::uint8_t* v = picture.planes[VPX_PLANE_V];
  const int ys = picture.stride[VPX_PLANE_Y];
  const int us = picture.stride[VPX_PLANE_U];
  const int vs = picture.stride[VPX_PLANE_V];
  // A negative height makes libyuv write the rows bottom-up, as a bitmap keeps them.
  const int bitmap_height = -target.height;
  switch (target.pixel_code) {
    case XC_PIXEL_RGB32:
      return libyuv::I420ToARGB(y, ys, u, us, v, vs, target.output, stride, target.width,
                                bitmap_height) == 0;
    case XC_PIXEL_RGB24:
      return libyuv::I420ToRGB24(y, ys, u, us, v, vs, target.output, stride, target.width,
                                 bitmap_height) == 0;
    // The packed YUV codes pass the height unnegated and so stay top-down.
    case XC_PIXEL_YUY2:
      return libyuv::I420ToYUY2(y, ys, u, us, v, vs, target.output, stride, target.width,
                                target.height) == 0;
    case XC_PIXEL_UYVY:
      return libyuv::I420ToUYVY(y, ys, u, us, v, vs, target.output, stride, target.width,
                                target.height) == 0;
    default:
      return false;
  }
}

}  // namespace kx::xcl
