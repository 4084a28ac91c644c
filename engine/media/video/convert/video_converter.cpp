/*
 * Routes pixel work through a table of routines chosen once at construction, and builds
 * whole-frame operations on top of it. The thin wrappers hand their arguments straight to the
 * table, while the frame-level methods check sizes first, then work out where the Y, U and V
 * planes start in one packed I420 buffer. Drawing saturates the chroma, quantises the luma and
 * converts to RGB32, either in one vector pass or band by band. The quantiser's carries outlive
 * each call, so the order of quantising and drawing calls affects the output, while the scratch
 * buffer only holds a plane between two scaling passes.
 */
#include "engine/media/video/convert/video_converter.h"

#include <cstddef>
#include <cstring>

#include "engine/media/video/convert/fast_draw.h"

namespace morvelta {
namespace {

// A multiple of 4 keeps each chroma side even. The 3/2 scaling then gets whole results for chroma
// too, and halved crop offsets stay exact.
bool CropSizeOk(int side) { return side > 0 && side <= kMaxPictureSide && side % 4 == 0; }

}  // namespace

// The form is fixed for the converter's lifetime. With kPlain, one_pass_draw_ is false, so
// DrawRgb32 skips the vector checks and takes the step-by-step path.
VideoConverter::VideoConverter(Forms forms)
    : routines_(forms == Forms::kPlain ? &PlainConverterRoutines() : &FastConverterRoutines()),
      one_pass_draw_(forms == Forms::kFast) {}

// Like the other single-call wrappers below, this checks nothing itself: the table's routine
// decides what it accepts and its result is returned unchanged.
bool VideoConverter::I420ToYuy2(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dst,
                                int width, int height, int dst_stride) const {
  return routines_->i420_to_yuy2(y, u, v, dst, width, height, dst_stride);
}

bool VideoConverter::I420ToUyvy(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dst,
                                int width, int height, int dst_stride) const {
  return routines_->i420_to_uyvy(y, u, v, dst, width, height, dst_stride);
}

bool VideoConverter::I420ToRgb24(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dst,
                                 int width, int height, int dst_stride) const {
  return routines_->i420_to_rgb24(y, u, v, dst, width, height, dst_stride);
}

bool VideoConverter::I420ToRgb32(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dst,
                                 int width, int height, int dst_stride) const {
  return routines_->i420_to_rgb32(y, u, v, dst, width, height, dst_stride);
}

// The conversions into I420 take height before width, the reverse of the I420To... methods. Both
// are ints, so swapped arguments would compile silently.
bool VideoConverter::Yv12ToI420(const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v,
                                int src_stride, int height, int width) const {
  return routines_->yv12_to_i420(src, y, u, v, src_stride, height, width);
}

bool VideoConverter::Yuy2ToI420(const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v,
                                int src_stride, int height, int width) const {
  return routines_->yuy2_to_i420(src, y, u, v, src_stride, height, width);
}

bool VideoConverter::UyvyToI420(const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v,
                                int src_stride, int height, int width) const {
  return routines_->uyvy_to_i420(src, y, u, v, src_stride, height, width);
}

bool VideoConverter::Rgb24ToI420(const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v,
                                 int src_stride, int height, int width) const {
  return routines_->rgb24_to_i420(src, y, u, v, src_stride, height, width);
}

bool VideoConverter::Rgb32ToI420(const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v,
                                 int src_stride, int height, int width) const {
  return routines_->rgb32_to_i420(src, y, u, v, src_stride, height, width);
}

// Not const, because carry_ is handed over to be updated: the same plane quantised twice may give
// different bytes.
bool VideoConverter::QuantiseLuma(uint8_t* plane, int bytes_per_line, int lines, int level) {
  return routines_->quantise_luma(plane, bytes_per_line, lines, level, carry_);
}

bool VideoConverter::Saturate(uint8_t* plane, int width, int height, int percent) const {
  return routines_->saturate(plane, width, height, percent);
}

bool VideoConverter::Upscale2Horizontal(const uint8_t* src, uint8_t* dst, int width, int lines,
                                        bool luma) const {
  return routines_->upscale2_horizontal(src, dst, width, lines, luma);
}

bool VideoConverter::Upscale2Vertical(const uint8_t* src, uint8_t* dst, int width, int height,
                                      bool luma) const {
  return routines_->upscale2_vertical(src, dst, width, height, luma);
}

bool VideoConverter::Upscale15Horizontal(const uint8_t* src, uint8_t* dst, int width, int lines,
                                         bool luma) const {
  return routines_->upscale15_horizontal(src, dst, width, lines, luma);
}

bool VideoConverter::Upscale15Vertical(const uint8_t* src, uint8_t* dst, int width, int height,
                                       bool luma) const {
  return routines_->upscale15_vertical(src, dst, width, height, luma);
}

bool VideoConverter::Downscale2x2(const uint8_t* src, uint8_t* dst, int width, int height) const {
  return routines_->downscale2x2(src, dst, width, height);
}

bool VideoConverter::AdjustSaturation(uint8_t* frame, int width, int height, int percent) const {
  if (!frame || width <= 0 || height <= 0 || width > kMaxPictureSide || height > kMaxPictureSide ||
      width % 2 != 0 || height % 2 != 0) {
    return false;
  }
  // Tested after the size checks, so a bad frame is refused even when there is nothing to change.
  if (percent == 100) return true;
  const ptrdiff_t luma = static_cast<ptrdiff_t>(width) * height;
  // Exact because both sides are even: 6 x 2 gives 12 luma bytes and 3 per chroma plane, which is
  // 3 x 1.
  const ptrdiff_t chroma = luma / 4;
  // If the U plane is refused, V is not attempted.
  return routines_->saturate(frame + luma, width / 2, height / 2, percent) &&
         routines_->saturate(frame + luma + chroma, width / 2, height / 2, percent);
}

bool VideoConverter::SaturateQuantiseToRgb32(uint8_t* frame, int width, int height, int percent,
                                             int level, uint8_t* dst, int dst_stride) {
  // The loop below ignores the routines' results, so whatever could make them refuse has to be
  // caught here, before the first byte changes.
  if (!frame || !dst || width <= 0 || height <= 0 || width > kMaxPictureSide ||
      height > kMaxPictureSide || width % 2 != 0 || height % 2 != 0 || dst_stride < 4 * width) {
    return false;
  }
  const ptrdiff_t luma = static_cast<ptrdiff_t>(width) * height;
  const int half = width / 2;
  uint8_t* u = frame + luma;
  uint8_t* v = u + luma / 4;
  // The quantiser's carries run along the lines from the top, so the bands go top-down; the
  // bitmap is bottom-up, so band `line` lands `line` + 2 lines above the bitmap's end.
  for (int line = 0; line < height; line += 2) {
    uint8_t* y_band = frame + static_cast<ptrdiff_t>(line) * width;
    uint8_t* u_line = u + static_cast<ptrdiff_t>(line / 2) * half;
    uint8_t* v_line = v + static_cast<ptrdiff_t>(line / 2) * half;
    if (percent != 100) {
      routines_->saturate(u_line, half, 1, percent);
      routines_->saturate(v_line, half, 1, percent);
    }
    // Must come before the conversion, which reads the quantised luma. carry_ takes the error from
    // this band into the next, giving the same result as one call over the full height.
    routines_->quantise_luma(y_band, width, 2, level, carry_);
    routines_->i420_to_rgb32(y_band, u_line, v_line,
                             dst + static_cast<ptrdiff_t>(height - 2 - line) * dst_stride, width, 2,
                             dst_stride);
  }
  return true;
}

bool VideoConverter::DrawRgb32(const uint8_t* src, uint8_t* frame, int width, int height,
                               int percent, int level, uint8_t* dst, int dst_stride) {
  if (!src || !frame || !dst || width <= 0 || height <= 0 || width > kMaxPictureSide ||
      height > kMaxPictureSide || width % 2 != 0 || height % 2 != 0 || dst_stride < 4 * width) {
    return false;
  }
  // The wider form is tried first. Both checks also look at the width and the current carries, so
  // the path can differ from one call to the next.
  if (one_pass_draw_ && fast_routines::CanDrawRgb32Avx512(width, carry_)) {
    fast_routines::DrawRgb32Avx512(src, frame, width, height, percent, level, carry_, dst,
                                   dst_stride);
    return true;
  }
  if (one_pass_draw_ && fast_routines::CanDrawRgb32Avx2(width, carry_)) {
    fast_routines::DrawRgb32Avx2(src, frame, width, height, percent, level, carry_, dst,
                                 dst_stride);
    return true;
  }
  // Skipped when drawing in place, as memcpy must not be given overlapping buffers. The cast makes
  // the product size_t before the multiplication by 3; a 4 x 2 picture copies 12 bytes.
  if (src != frame) std::memcpy(frame, src, static_cast<size_t>(width) * height * 3 / 2);
  // The result can be ignored: the checks above already cover the ones made there.
  SaturateQuantiseToRgb32(frame, width, height, percent, level, dst, dst_stride);
  // Clears the fourth bytes after the conversion, so they end up 0 whatever dst held before.
  // Stride padding past 4 * width is not touched by this loop.
  for (int line = 0; line < height; ++line) {
    uint8_t* pixels = dst + static_cast<ptrdiff_t>(line) * dst_stride;
    for (int x = 0; x < width; ++x) pixels[4 * x + 3] = 0;
  }
  return true;
}

// The vertical pass runs first, so scratch_ has the source width but the output height, and the
// horizontal pass then widens out_height lines. An 8 x 8 plane scaled by 3/2 goes through 8 x 12
// to reach 12 x 12.
bool VideoConverter::UpscalePlane(const uint8_t* src, uint8_t* dst, int width, int height,
                                  bool luma, ConverterRoutines::Scale vertical,
                                  ConverterRoutines::Scale horizontal, int out_height) {
  // Resized for each plane. The chroma planes need less than the luma before them, so they reuse
  // its storage.
  scratch_.resize(static_cast<size_t>(width) * static_cast<size_t>(out_height));
  return vertical(src, scratch_.data(), width, height, luma) &&
         horizontal(scratch_.data(), dst, width, out_height, luma);
}

bool VideoConverter::Upscale15(const uint8_t* src, uint8_t* dst, int width, int height) {
  if (!src || !dst || !CropSizeOk(width) || !CropSizeOk(height)) return false;
  const ptrdiff_t in_luma = static_cast<ptrdiff_t>(width) * height;
  // 3/2 in both directions is 9/4 of the area: 8 x 4 is 32 bytes in and 72 out, or 12 x 6.
  // Dividing first loses nothing, as the area is a multiple of 16.
  const ptrdiff_t out_luma = in_luma / 4 * 9;
  const int cw = width / 2, ch = height / 2;
  auto vertical = routines_->upscale15_vertical;
  auto horizontal = routines_->upscale15_horizontal;
  // Planes run in Y, U, V order and stop at the first refusal, so a false result can leave dst
  // partly written.
  return UpscalePlane(src, dst, width, height, true, vertical, horizontal, height / 2 * 3) &&
         UpscalePlane(src + in_luma, dst + out_luma, cw, ch, false, vertical, horizontal,
                      ch / 2 * 3) &&
         UpscalePlane(src + in_luma + in_luma / 4, dst + out_luma + out_luma / 4, cw, ch, false,
                      vertical, horizontal, ch / 2 * 3);
}

// Even sides are enough here, since doubling needs no division: 6 x 4 has 3 x 2 chroma, which
// becomes 6 x 4 inside a 12 x 8 frame.
bool VideoConverter::Upscale2(const uint8_t* src, uint8_t* dst, int width, int height) {
  if (!src || !dst || width <= 0 || height <= 0 || width > kMaxPictureSide ||
      height > kMaxPictureSide || width % 2 != 0 || height % 2 != 0) {
    return false;
  }
  const ptrdiff_t in_luma = static_cast<ptrdiff_t>(width) * height;
  const ptrdiff_t out_luma = in_luma * 4;
  const int cw = width / 2, ch = height / 2;
  auto vertical = routines_->upscale2_vertical;
  auto horizontal = routines_->upscale2_horizontal;
  return UpscalePlane(src, dst, width, height, true, vertical, horizontal, 2 * height) &&
         UpscalePlane(src + in_luma, dst + out_luma, cw, ch, false, vertical, horizontal, 2 * ch) &&
         UpscalePlane(src + in_luma + in_luma / 4, dst + out_luma + out_luma / 4, cw, ch, false,
                      vertical, horizontal, 2 * ch);
}

// Uses no instance state. The lines are copied with memcpy, so src and dst must not overlap.
bool VideoConverter::CropCopy(const uint8_t* src, uint8_t* dst, int src_width, int src_height,
                              int dst_width, int dst_height, int mode) {
  if (!src || !dst || !CropSizeOk(src_width) || !CropSizeOk(src_height) || !CropSizeOk(dst_width) ||
      !CropSizeOk(dst_height) || mode < 1 || mode > 9) {
    return false;
  }
  const int dx = src_width - dst_width, dy = src_height - dst_height;
  if (dx < 0 || dy < 0) return false;
  const int m = mode - 1;
  // Mode 6 gives m = 5: 5 / 3 = 1 centres the lines and 5 % 3 = 2 takes the right-hand columns.
  // Mode 1 gives m = 0, the last lines at the left.
  const int offset_y = m / 3 == 0 ? dy : (m / 3 == 1 ? dy / 2 : 0);
  const int offset_x = m % 3 == 0 ? 0 : (m % 3 == 1 ? dx / 2 : dx);

  // Copies line by line because source and window widths differ; the output lines are packed with
  // no padding.
  auto copy_plane = [](const uint8_t* from, int from_width, uint8_t* to, int to_width,
                       int to_height, int x, int y) {
    for (int line = 0; line < to_height; ++line) {
      std::memcpy(to + static_cast<ptrdiff_t>(line) * to_width,
                  from + static_cast<ptrdiff_t>(y + line) * from_width + x, to_width);
    }
  };
  const ptrdiff_t src_luma = static_cast<ptrdiff_t>(src_width) * src_height;
  const ptrdiff_t dst_luma = static_cast<ptrdiff_t>(dst_width) * dst_height;
  copy_plane(src, src_width, dst, dst_width, dst_height, offset_x, offset_y);
  // Halving the offsets keeps colour aligned with luma. Since dx and dy are multiples of 4, even
  // the centred offset is even: cropping 12 to 8 gives 2 for luma and 1 for chroma.
  copy_plane(src + src_luma, src_width / 2, dst + dst_luma, dst_width / 2, dst_height / 2,
             offset_x / 2, offset_y / 2);
  copy_plane(src + src_luma + src_luma / 4, src_width / 2, dst + dst_luma + dst_luma / 4,
             dst_width / 2, dst_height / 2, offset_x / 2, offset_y / 2);
  return true;
}

}  // namespace morvelta
