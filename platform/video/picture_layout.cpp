/*
 * Sizes pictures from their fourcc and line length: the fourcc gives the bytes per pixel of a
 * line, and MinPictureBytes builds the total on that.
 */
#include "platform/video/picture_layout.h"

namespace kx {

bool IsPlanar420(uint32_t fourcc) {
  return fourcc == V4l2FourCc('Y', 'U', '1', '2') || fourcc == V4l2FourCc('Y', 'V', '1', '2') ||
         fourcc == V4l2FourCc('I', '4', '2', '0') || fourcc == V4l2FourCc('I', 'Y', 'U', 'V');
}

uint32_t LineBytesPerPixel(uint32_t fourcc) {
  if (IsPlanar420(fourcc)) return 1;
  switch (fourcc) {
    case V4l2FourCc('Y', 'U', 'Y', 'V'):
    case V4l2FourCc('Y', 'U', 'Y', '2'):
    case V4l2FourCc('U', 'Y', 'V', 'Y'):
    case V4l2FourCc('Y', 'V', 'Y', 'U'):
      return 2;
    case V4l2FourCc('B', 'G', 'R', '3'):
    case V4l2FourCc('R', 'G', 'B', '3'):
      return 3;
    case V4l2FourCc('B', 'G', 'R', '4'):
    case V4l2FourCc('R', 'G', 'B', '4'):
    case V4l2FourCc('X', 'R', '2', '4'):
    case V4l2FourCc('A', 'R', '2', '4'):
      return 4;
    default:
      return 0;
  }
}

size_t MinPictureBytes(const CaptureFormat& format) {
  const uint32_t per_pixel = LineBytesPerPixel(format.fourcc);
  if (per_pixel == 0) return 1;
  const size_t line = format.bytes_per_line;
  const size_t width = format.width, height = format.height;
  // Compared in size_t, so a large width can't overflow the product.
  if (line < width * per_pixel) return 0;
  // Chroma rows round up for odd heights: a line of 6 and height 3 need 18 + 2 * 3 * 2 = 30 bytes.
  if (IsPlanar420(format.fourcc)) return line * height + 2 * (line / 2) * ((height + 1) / 2);
  return line * height;
}

}  // namespace kx
