#pragma once

// VideoConverter: the engine's pixel work on caller buffers. Conversions between I420 and the
// packed YUV and RGB pictures, the luma quantiser, saturation, fixed-ratio scaling, cropping and
// free resizing. Layouts and the per-routine rules are in converter_routines.h.
//
// Thread safety: one thread at a time per instance. The quantiser's carries and the up-scalers'
// scratch frame belong to the instance, so two renderers with one converter each never share
// them.

#include <cstdint>
#include <vector>

#include "engine/media/video/convert/converter_routines.h"

namespace morvelta {

class VideoConverter {
 public:
  enum class Forms { kPlain, kFast };

  // kFast uses the vector forms where there are any; they give the same bytes as kPlain.
  explicit VideoConverter(Forms forms = Forms::kFast);

  const ConverterRoutines& routines() const { return *routines_; }

  // Slots 0-3.
  bool I420ToYuy2(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dst, int width,
                  int height, int dst_stride) const;
  bool I420ToUyvy(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dst, int width,
                  int height, int dst_stride) const;
  bool I420ToRgb24(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dst, int width,
                   int height, int dst_stride) const;
  bool I420ToRgb32(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dst, int width,
                   int height, int dst_stride) const;
  // Slots 4-8.
  bool Yv12ToI420(const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v, int src_stride,
                  int height, int width) const;
  bool Yuy2ToI420(const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v, int src_stride,
                  int height, int width) const;
  bool UyvyToI420(const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v, int src_stride,
                  int height, int width) const;
  bool Rgb24ToI420(const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v, int src_stride,
                   int height, int width) const;
  bool Rgb32ToI420(const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v, int src_stride,
                   int height, int width) const;
  // Slot 9: level 0..2 (clamped); the error carries persist across calls of this instance.
  bool QuantiseLuma(uint8_t* plane, int bytes_per_line, int lines, int level);
  // Slot 10: percent clamped to 0..200.
  bool Saturate(uint8_t* plane, int width, int height, int percent) const;
  // Slots 11-15.
  bool Upscale2Horizontal(const uint8_t* src, uint8_t* dst, int width, int lines, bool luma) const;
  bool Upscale2Vertical(const uint8_t* src, uint8_t* dst, int width, int height, bool luma) const;
  bool Upscale15Horizontal(const uint8_t* src, uint8_t* dst, int width, int lines, bool luma) const;
  bool Upscale15Vertical(const uint8_t* src, uint8_t* dst, int width, int height, bool luma) const;
  bool Downscale2x2(const uint8_t* src, uint8_t* dst, int width, int height) const;

  // Saturation of the U and V planes of an I420 frame; percent 100 leaves it untouched.
  bool AdjustSaturation(uint8_t* frame, int width, int height, int percent) const;
  // AdjustSaturation(frame, width, height, percent), QuantiseLuma on the Y plane (width bytes per
  // line, height lines) and I420ToRgb32 into `dst`, with the same bytes in the frame and in `dst`
  // as those three calls in that order, but two lines at a time, so each line is still in the
  // cache for the next step. False without touching anything where one of the three would
  // refuse (sizes not even, too large, a short stride); a caller that relies on the partial
  // effects of the steps before a refusal runs them one by one instead.
  bool SaturateQuantiseToRgb32(uint8_t* frame, int width, int height, int percent, int level,
                               uint8_t* dst, int dst_stride);
  // The renderer's draw: the I420 picture `src` (`frame` itself, or a picture that does not
  // overlap it) saturated, quantised and left in `frame`, and its RGB32 bitmap in `dst` with
  // every pixel's fourth byte 0. The same bytes in `frame`, in `dst` and in the carries as
  // copying `src` into `frame`, then SaturateQuantiseToRgb32 into a `dst` whose fourth bytes
  // are 0. False without touching anything where that would refuse. The fast forms read and
  // write each line once and never read `dst`.
  bool DrawRgb32(const uint8_t* src, uint8_t* frame, int width, int height, int percent, int level,
                 uint8_t* dst, int dst_stride);
  // I420 width x height to I420 (3/2 width) x (3/2 height); sizes multiples of 4.
  bool Upscale15(const uint8_t* src, uint8_t* dst, int width, int height);
  // I420 width x height to I420 (2 width) x (2 height); sizes even.
  bool Upscale2(const uint8_t* src, uint8_t* dst, int width, int height);
  // Copies a dst_width x dst_height window of an I420 frame. Mode 1..9 places it: (mode-1)/3
  // picks the last, middle or first lines, (mode-1)%3 the left, middle or right columns; 5 is
  // centred. All four sizes multiples of 4, the window no larger than the source.
  static bool CropCopy(const uint8_t* src, uint8_t* dst, int src_width, int src_height,
                       int dst_width, int dst_height, int mode);

  // Bilinear resizing (interpolation 2 is linear, the only kind callers use; others are taken
  // as linear too). Planes and pictures without padding. I420 resizes Y, U and V.
  static bool ResizePlane(const uint8_t* src, uint8_t* dst, int src_width, int src_height,
                          int dst_width, int dst_height, int interpolation);
  static bool ResizeRGB32(const uint8_t* src, uint8_t* dst, int src_width, int src_height,
                          int dst_width, int dst_height, int interpolation);
  static bool ResizeRGB24(const uint8_t* src, uint8_t* dst, int src_width, int src_height,
                          int dst_width, int dst_height, int interpolation);
  static bool ResizeI420(const uint8_t* src, uint8_t* dst, int src_width, int src_height,
                         int dst_width, int dst_height, int interpolation);

  const QuantiserCarry& quantiser_carry() const { return carry_; }

 private:
  // Scales one plane through scratch_: vertical pass, then horizontal pass.
  bool UpscalePlane(const uint8_t* src, uint8_t* dst, int width, int height, bool luma,
                    ConverterRoutines::Scale vertical, ConverterRoutines::Scale horizontal,
                    int out_height);

  const ConverterRoutines* routines_;
  // Whether DrawRgb32 may take the one-pass vector form.
  bool one_pass_draw_;
  QuantiserCarry carry_ = kQuantiserCarryStart;
  std::vector<uint8_t> scratch_;
};

}  // namespace morvelta
