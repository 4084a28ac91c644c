// BMP24ToYUV420 and BMP32ToYUV420: bottom-up bitmaps (B,G,R[,X] in memory, which is libyuv's
// RGB24 and ARGB) into I420 with BT.601 limited range.
#include <libyuv/convert.h>

#include "platform/xcl/xcl.h"

namespace {

// Capture pictures may be larger than what the codec encodes.
constexpr int kMaxBitmapDimension = 4096;

using Converter = int (*)(const uint8_t*, int, uint8_t*, int, uint8_t*, int, uint8_t*, int, int,
                          int);

int Convert(Converter convert, int bytes_per_pixel, const uint8_t* src, uint8_t* dst_y,
            uint8_t* dst_u, uint8_t* dst_v, int src_width, int src_height, int dst_width,
            int dst_height, int src_stride) {
  if (src == nullptr || dst_y == nullptr || dst_u == nullptr || dst_v == nullptr) {
    return XC_ERR_ARGUMENT;
  }
  if (src_width != dst_width || src_height != dst_height || src_width <= 0 || src_height <= 0 ||
      src_width > kMaxBitmapDimension || src_height > kMaxBitmapDimension ||
      src_stride < bytes_per_pixel * src_width) {
    return XC_ERR_ARGUMENT;
  }
  const int chroma_stride = (dst_width + 1) / 2;
  // A negative height reads the rows from the last one up.
  return convert(src, src_stride, dst_y, dst_width, dst_u, chroma_stride, dst_v, chroma_stride,
                 src_width, -src_height) == 0
             ? XC_OK
             : XC_ERR_ARGUMENT;
}

int Report(XCcodecContext* ctx, int result) {
  if (ctx != nullptr) ctx->error_flag = result == XC_OK ? 0 : 1;
  return result;
}

}  // namespace

extern "C" {

int BMP24ToYUV420(XCcodecContext* ctx, const uint8_t* src, uint8_t* dst_y, uint8_t* dst_u,
                  uint8_t* dst_v, int src_width, int src_height, int dst_width, int dst_height,
                  int src_stride) {
  return Report(ctx, Convert(libyuv::RGB24ToI420, 3, src, dst_y, dst_u, dst_v, src_width,
                             src_height, dst_width, dst_height, src_stride));
}

int BMP32ToYUV420(XCcodecContext* ctx, const uint8_t* src, uint8_t* dst_y, uint8_t* dst_u,
                  uint8_t* dst_v, int src_width, int src_height, int dst_width, int dst_height,
                  int src_stride) {
  return Report(ctx, Convert(libyuv::ARGBToI420, 4, src, dst_y, dst_u, dst_v, src_width, src_height,
                             dst_width, dst_height, src_stride));
}

}  // extern "C"
