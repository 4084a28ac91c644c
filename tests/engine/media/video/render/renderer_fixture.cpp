/*
 * Computes the reference display picture by running the plain converter's steps in order, for
 * comparison with what the renderer presents.
 */
#include "tests/engine/media/video/render/renderer_fixture.h"

namespace morvelta::testing {

std::vector<uint8_t> ExpectedDisplay(std::vector<uint8_t> i420, int width, int height,
                                     int saturation, int upscale_mode, int* display_width,
                                     int* display_height) {
  // A new converter for each call, so no quantiser state carries over from an earlier picture.
  VideoConverter converter(VideoConverter::Forms::kPlain);
  EXPECT_TRUE(converter.AdjustSaturation(i420.data(), width, height, saturation));
  int w = width, h = height;
  if (upscale_mode != 0) {
    // From 320x240, mode 4 gives 640x480 and any other non-zero mode gives 480x360.
    w = upscale_mode == 4 ? 2 * width : width * 3 / 2;
    h = upscale_mode == 4 ? 2 * height : height * 3 / 2;
    std::vector<uint8_t> scaled(static_cast<size_t>(w) * h * 3 / 2);
    EXPECT_TRUE(upscale_mode == 4 ? converter.Upscale2(i420.data(), scaled.data(), width, height)
                                  : converter.Upscale15(i420.data(), scaled.data(), width, height));
    i420 = std::move(scaled);
  }
  // Runs on the scaled picture, so it takes the display size and not the source size.
  EXPECT_TRUE(converter.QuantiseLuma(i420.data(), w, h, 1));
  std::vector<uint8_t> rgb(static_cast<size_t>(w) * h * 4, 0);
  const size_t luma = static_cast<size_t>(w) * h;
  EXPECT_TRUE(converter.I420ToRgb32(i420.data(), i420.data() + luma, i420.data() + luma + luma / 4,
                                    rgb.data(), w, h, 4 * w));
  *display_width = w;
  *display_height = h;
  return rgb;
}

}  // namespace morvelta::testing
