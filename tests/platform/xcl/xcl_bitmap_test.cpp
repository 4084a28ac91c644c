// BMP24ToYUV420 and BMP32ToYUV420: bottom-up rows, B,G,R byte order, BT.601 limited range.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/xcl/xcl.h"

namespace {

// Paints two-colour bitmaps, runs each through both converters and checks samples from the top and
// bottom of the resulting planes. The converters share one signature, so a table drives the same
// checks for 3 and 4 bytes per pixel. The second test feeds bad arguments and expects an error
// code, with the luma plane left as it was.
constexpr int kWidth = 16;
constexpr int kHeight = 8;

struct Colour {
  std::uint8_t b, g, r;
};

// A bitmap whose top two picture rows (the last rows in memory: one chroma row) have `top` and
// all others `rest`.
std::vector<std::uint8_t> Bitmap(int bytes_per_pixel, int stride, Colour top, Colour rest) {
  // The 0xEE fill stays in the row padding and in the fourth byte of each 32-bit pixel, so a
  // converter that takes either for colour gives wrong samples.
  std::vector<std::uint8_t> bitmap(static_cast<std::size_t>(stride) * kHeight, 0xEE);
  for (int memory_row = 0; memory_row < kHeight; ++memory_row) {
    // Memory rows 6 and 7 become picture rows 0 and 1, which share chroma row 0, so u[0] averages
    // pixels of one colour only.
    const Colour c = memory_row >= kHeight - 2 ? top : rest;
    for (int x = 0; x < kWidth; ++x) {
      std::uint8_t* p = &bitmap[memory_row * stride + x * bytes_per_pixel];
      p[0] = c.b;
      p[1] = c.g;
      p[2] = c.r;
    }
  }
  return bitmap;
}

using Converter = int (*)(XCcodecContext*, const uint8_t*, uint8_t*, uint8_t*, uint8_t*, int, int,
                          int, int, int);

struct Format {
  const char* name;
  Converter convert;
  int bytes_per_pixel;
};
const Format kFormats[] = {{"BMP24", BMP24ToYUV420, 3}, {"BMP32", BMP32ToYUV420, 4}};

TEST(XclBitmap, ConvertsBottomUpBgrToLimitedRangeI420) {
  for (const Format& f : kFormats) {
    for (const int padding : {0, 8}) {
      SCOPED_TRACE(testing::Message() << f.name << " padding " << padding);
      const int stride = f.bytes_per_pixel * kWidth + padding;
      // White on top, pure blue below.
      const auto bitmap = Bitmap(f.bytes_per_pixel, stride, {255, 255, 255}, {255, 0, 0});
      std::vector<std::uint8_t> y(kWidth * kHeight), u(kWidth * kHeight / 4),
          v(kWidth * kHeight / 4);
      XCcodecContext ctx{};
      // Starts raised, so the check below proves that a successful call clears it.
      ctx.error_flag = 1;
      ASSERT_EQ(f.convert(&ctx, bitmap.data(), y.data(), u.data(), v.data(), kWidth, kHeight,
                          kWidth, kHeight, stride),
                XC_OK);
      EXPECT_EQ(ctx.error_flag, 0);
      EXPECT_NEAR(y[0], 235, 1);  // top row: white
      EXPECT_NEAR(u[0], 128, 1);
      // Blue at 255 adds about 25 to the black level of 16, hence 41. A converter that did not
      // flip the rows would put this value in y[0].
      EXPECT_NEAR(y[kWidth * kHeight - 1], 41, 2);  // bottom: blue
      EXPECT_NEAR(u[kWidth * kHeight / 4 - 1], 240, 2);
      EXPECT_NEAR(v[kWidth * kHeight / 4 - 1], 110, 2);
    }
  }
}

TEST(XclBitmap, RefusesBadSizesAndPointers) {
  for (const Format& f : kFormats) {
    SCOPED_TRACE(f.name);
    const int stride = f.bytes_per_pixel * kWidth;
    const auto bitmap = Bitmap(f.bytes_per_pixel, stride, {0, 0, 0}, {0, 0, 0});
    std::vector<std::uint8_t> y(kWidth * kHeight, 0x55), u(kWidth * kHeight / 4),
        v(kWidth * kHeight / 4);
    struct Case {
      const char* name;
      int width, height, dst_width, dst_height, stride;
    };
    // Each case breaks one rule. The 4097 case has a stride long enough for either format, so the
    // width alone must cause the refusal, before the far smaller bitmap is read.
    const Case cases[] = {
        {"stride short by one", kWidth, kHeight, kWidth, kHeight, stride - 1},
        {"other destination size", kWidth, kHeight, kWidth / 2, kHeight / 2, stride},
        {"width 0", 0, kHeight, 0, kHeight, stride},
        {"negative height", kWidth, -kHeight, kWidth, -kHeight, stride},
        {"width 4097", 4097, kHeight, 4097, kHeight, 4 * 4097},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      XCcodecContext ctx{};
      EXPECT_EQ(f.convert(&ctx, bitmap.data(), y.data(), u.data(), v.data(), c.width, c.height,
                          c.dst_width, c.dst_height, c.stride),
                XC_ERR_ARGUMENT);
      EXPECT_EQ(ctx.error_flag, 1);
      // The fill value must survive: arguments are checked before any luma is written.
      EXPECT_EQ(y[0], 0x55);
    }
    // Without a context there is no error flag to set, so the return value alone reports the
    // missing bitmap or plane.
    EXPECT_EQ(f.convert(nullptr, nullptr, y.data(), u.data(), v.data(), kWidth, kHeight, kWidth,
                        kHeight, stride),
              XC_ERR_ARGUMENT);
    EXPECT_EQ(f.convert(nullptr, bitmap.data(), y.data(), nullptr, v.data(), kWidth, kHeight,
                        kWidth, kHeight, stride),
              XC_ERR_ARGUMENT);
  }
}

}  // namespace
