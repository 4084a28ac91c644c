// Fixed-ratio up-scalers, cropping and the resizers.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "engine/media/video/convert/video_converter.h"
#include "tests/engine/media/video/convert/test_frames.h"

namespace morvelta {
namespace {

// Checks the scalers and the cropper by feeding them pictures whose correct output can be worked
// out by hand: constants, ramps, a step, and frames that encode their own coordinates. Constants
// show that filter weights keep the level, and AllEqual tests them over a half-open byte range, an
// empty one passing. Ramps and steps pin down single taps, and position frames show where a crop
// window landed. Outputs are often prefilled with 0x55 or given one spare byte, so that unwritten
// or overrun bytes show up. The refusal cases expect false for sizes, modes or pointers that do
// not fit.
bool AllEqual(const std::vector<uint8_t>& bytes, size_t from, size_t to, uint8_t value) {
  return std::all_of(bytes.begin() + from, bytes.begin() + to,
                     [value](uint8_t b) { return b == value; });
}

// libyuv's RGB filters may truncate a constant by one step.
bool AllNear(const std::vector<uint8_t>& bytes, size_t to, int value) {
  // The band is one-sided: for 99 it takes 98 and 99 but not 100, so a filter that brightens a
  // constant still fails.
  return std::all_of(bytes.begin(), bytes.begin() + to,
                     [value](uint8_t b) { return b >= value - 1 && b <= value; });
}

TEST(VideoConverterUpscale, ConstantFramesStayConstant) {
  VideoConverter converter;
  // Upscale15 needs multiples of 4, and 40x24 also gives chroma planes of 20x12 that split into
  // pairs.
  constexpr int kWidth = 40, kHeight = 24;
  for (uint8_t value : {0, 17, 128, 255}) {
    SCOPED_TRACE(static_cast<int>(value));
    const std::vector<uint8_t> src = test::FlatI420(kWidth, kHeight, value, value, value);
    // Doubling both sides makes four times the bytes. The 0x55 fill is none of the tested values,
    // so a byte left unwritten fails the check.
    std::vector<uint8_t> two(src.size() * 4, 0x55);
    ASSERT_TRUE(converter.Upscale2(src.data(), two.data(), kWidth, kHeight));
    EXPECT_TRUE(AllEqual(two, 0, two.size(), value));
    // One and a half times each side is 9/4 of the bytes: 1440 for 40x24 becomes 3240, which is
    // 60x36 in I420.
    std::vector<uint8_t> one_half(src.size() * 9 / 4, 0x55);
    ASSERT_TRUE(converter.Upscale15(src.data(), one_half.data(), kWidth, kHeight));
    EXPECT_TRUE(AllEqual(one_half, 0, one_half.size(), value));
  }
}

TEST(VideoConverterUpscale, TwiceKeepsSamplesAndHalvesARamp) {
  const VideoConverter converter;
  constexpr int kWidth = 12;
  uint8_t ramp[kWidth];
  for (int i = 0; i < kWidth; ++i) ramp[i] = static_cast<uint8_t>(10 * i);
  for (bool luma : {true, false}) {
    SCOPED_TRACE(luma);
    uint8_t out[2 * kWidth];
    ASSERT_TRUE(converter.Upscale2Horizontal(ramp, out, kWidth, 1, luma));
    // Source samples land unchanged on the even places and the new ones between them: i = 4 gives
    // out[8] = 40 and out[9] = 45. The next loop leaves out both ends, where there are no further
    // samples to continue the line.
    for (int i = 0; i < kWidth; ++i) EXPECT_EQ(out[2 * i], ramp[i]);
    // Both filters reproduce a straight line between the two middle taps.
    for (int i = 1; i < kWidth - 2; ++i) EXPECT_EQ(out[2 * i + 1], 10 * i + 5) << i;

    uint8_t column[2 * kWidth];
    // The same ramp read as a picture one pixel wide and 12 lines high has to give the same bytes,
    // so the vertical filter is held to the horizontal one.
    ASSERT_TRUE(converter.Upscale2Vertical(ramp, column, 1, kWidth, luma));
    EXPECT_TRUE(std::equal(column, column + 2 * kWidth, out));
  }
}

TEST(VideoConverterUpscale, OneAndAHalfUsesItsTaps) {
  const VideoConverter converter;
  // A step from 0 to 100 between samples 3 and 4 of one line.
  const uint8_t line[8] = {0, 0, 0, 0, 100, 100, 100, 100};
  uint8_t out[12];
  ASSERT_TRUE(converter.Upscale15Horizontal(line, out, 8, 1, true));
  // Pair k = 1 reads x1..x5: first = (-24*0 + 61*0 + 121*0 - 30*100 + 64) >> 7 -> clamp 0;
  // second = (-30*0 + 121*0 + 61*100 - 24*100 + 64) >> 7 = 29; pair 2 overshoots to
  // (-24*0 + 61*100 + 121*100 - 30*100 + 64) >> 7 = 119.
  const uint8_t expected[12] = {0, 0, 0, 0, 0, 29, 100, 119, 100, 100, 100, 100};
  EXPECT_TRUE(std::equal(out, out + 12, expected));
  uint8_t column[12];
  ASSERT_TRUE(converter.Upscale15Vertical(line, column, 1, 8, true));
  EXPECT_TRUE(std::equal(column, column + 12, expected));
  // Seven samples leave one without a partner, so the line is refused.
  EXPECT_FALSE(converter.Upscale15Horizontal(line, out, 7, 1, true));
}

TEST(VideoConverterUpscale, RefusesSizesItCannotSplit) {
  VideoConverter converter;
  // The buffers are larger than any size below needs, so each refusal comes from the arguments
  // alone.
  std::vector<uint8_t> src(64 * 64 * 3 / 2), dst(src.size() * 4);
  EXPECT_FALSE(converter.Upscale15(src.data(), dst.data(), 30, 32));  // not a multiple of 4
  EXPECT_FALSE(converter.Upscale2(src.data(), dst.data(), 31, 32));
  EXPECT_FALSE(converter.Upscale2(nullptr, dst.data(), 32, 32));
}

// A frame whose every sample tells its position: Y = (x + 3y) & 0xFF, chroma likewise + 1.
std::vector<uint8_t> PositionFrame(int width, int height) {
  std::vector<uint8_t> frame(static_cast<size_t>(width) * height * 3 / 2);
  uint8_t* p = frame.data();
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) *p++ = static_cast<uint8_t>(x + 3 * y);
  // U adds 1 and V adds 2, so chroma planes written in the wrong order give wrong values.
  for (int plane = 1; plane <= 2; ++plane)
    for (int y = 0; y < height / 2; ++y)
      for (int x = 0; x < width / 2; ++x) *p++ = static_cast<uint8_t>(x + 3 * y + plane);
  return frame;
}

// The offsets are the luma position in the source where the window for this mode begins.
struct CropCase {
  int mode;
  int offset_x, offset_y;
};

// Modes run like a numeric keypad: 1 to 3 take the last source lines, 4 to 6 the middle, 7 to 9
// the first, and within each three the window moves from left to right.
TEST(VideoConverterCrop, ModesPlaceTheWindow) {
  constexpr int kSrcW = 352, kSrcH = 288, kDstW = 320, kDstH = 240;
  const std::vector<uint8_t> src = PositionFrame(kSrcW, kSrcH);
  // dx = 32, dy = 48.
  const CropCase cases[] = {{1, 0, 48},  {2, 16, 48}, {3, 32, 48}, {4, 0, 24}, {5, 16, 24},
                            {6, 32, 24}, {7, 0, 0},   {8, 16, 0},  {9, 32, 0}};
  for (const CropCase& c : cases) {
    SCOPED_TRACE(c.mode);
    // The extra byte at the end must still be 0x55 after the copy, which shows that the crop stops
    // at its own size.
    std::vector<uint8_t> dst(kDstW * kDstH * 3 / 2 + 1, 0x55);
    ASSERT_TRUE(
        VideoConverter::CropCopy(src.data(), dst.data(), kSrcW, kSrcH, kDstW, kDstH, c.mode));
    EXPECT_EQ(dst.back(), 0x55);
    const uint8_t* y = dst.data();
    const uint8_t* u = y + kDstW * kDstH;
    const uint8_t* v = u + kDstW * kDstH / 4;
    // The four corners are enough to expose a wrong origin or line step. In mode 5 the last corner
    // is 319 + 16 + 3 * (239 + 24) = 1124, which is 100 as a byte.
    for (int row : {0, kDstH - 1}) {
      for (int col : {0, kDstW - 1}) {
        EXPECT_EQ(y[row * kDstW + col],
                  static_cast<uint8_t>(col + c.offset_x + 3 * (row + c.offset_y)));
      }
    }
    for (int row : {0, kDstH / 2 - 1}) {
      for (int col : {0, kDstW / 2 - 1}) {
        const int at = row * kDstW / 2 + col;
        // Chroma moves by half the luma offset: mode 5 starts at (8, 12), so base is 44 and the
        // first U and V bytes are 45 and 46.
        const int base = col + c.offset_x / 2 + 3 * (row + c.offset_y / 2);
        EXPECT_EQ(u[at], static_cast<uint8_t>(base + 1));
        EXPECT_EQ(v[at], static_cast<uint8_t>(base + 2));
      }
    }
  }
}

TEST(VideoConverterCrop, RefusesWhatItCannotCopy) {
  std::vector<uint8_t> src(352 * 288 * 3 / 2), dst(src.size());
  struct Case {
    const char* name;
    int sw, sh, dw, dh, mode;
  };
  // Each case breaks one rule and keeps the others, so a refusal can be traced to that rule.
  const Case cases[] = {
      {"larger width", 320, 240, 352, 240, 5}, {"larger height", 320, 240, 320, 288, 5},
      {"not by 4", 352, 288, 318, 240, 5},     {"mode 0", 352, 288, 320, 240, 0},
      {"mode 10", 352, 288, 320, 240, 10},     {"zero", 352, 288, 0, 240, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(VideoConverter::CropCopy(src.data(), dst.data(), c.sw, c.sh, c.dw, c.dh, c.mode));
  }
  EXPECT_FALSE(VideoConverter::CropCopy(nullptr, dst.data(), 352, 288, 320, 240, 5));
  // Equal sizes leave no margin to place the window in, and this is accepted as a full copy.
  EXPECT_TRUE(VideoConverter::CropCopy(src.data(), dst.data(), 352, 288, 352, 288, 5));
}

TEST(VideoConverterResize, ConstantPicturesKeepTheirValueAtEverySize) {
  struct Case {
    const char* name;
    int sw, sh, dw, dh;
  };
  // Single planes and RGB pictures may have odd sides, as 33x71 shows, whereas ResizeI420 refuses
  // an odd width below.
  const Case cases[] = {
      {"up", 160, 120, 320, 240}, {"down", 320, 240, 176, 144}, {"odd ratio", 100, 80, 33, 71}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> plane(c.sw * c.sh, 77);
    std::vector<uint8_t> out(c.dw * c.dh + 1, 0x55);
    ASSERT_TRUE(VideoConverter::ResizePlane(plane.data(), out.data(), c.sw, c.sh, c.dw, c.dh, 2));
    EXPECT_TRUE(AllEqual(out, 0, out.size() - 1, 77));
    EXPECT_EQ(out.back(), 0x55);

    const std::vector<uint8_t> rgb32(c.sw * c.sh * 4, 99);
    std::vector<uint8_t> out32(c.dw * c.dh * 4 + 1, 0x55);
    ASSERT_TRUE(VideoConverter::ResizeRGB32(rgb32.data(), out32.data(), c.sw, c.sh, c.dw, c.dh, 2));
    // The source holds 99 in the fourth bytes too, so those have to be resized along with the
    // colours.
    EXPECT_TRUE(AllNear(out32, out32.size() - 1, 99));
    EXPECT_EQ(out32.back(), 0x55);

    const std::vector<uint8_t> rgb24(c.sw * c.sh * 3, 44);
    std::vector<uint8_t> out24(c.dw * c.dh * 3 + 1, 0x55);
    ASSERT_TRUE(VideoConverter::ResizeRGB24(rgb24.data(), out24.data(), c.sw, c.sh, c.dw, c.dh, 2));
    EXPECT_TRUE(AllNear(out24, out24.size() - 1, 44));
    EXPECT_EQ(out24.back(), 0x55);
  }
}

TEST(VideoConverterResize, I420ResizesEachPlane) {
  // Three different values make a plane read from or written to the wrong place visible.
  const std::vector<uint8_t> src = test::FlatI420(64, 48, 30, 140, 90);
  std::vector<uint8_t> dst(96 * 72 * 3 / 2);
  ASSERT_TRUE(VideoConverter::ResizeI420(src.data(), dst.data(), 64, 48, 96, 72, 2));
  // The planes of the 96x72 result start at 0, 6912 and 8640, and the last ends at 10368.
  const size_t luma = 96 * 72;
  EXPECT_TRUE(AllEqual(dst, 0, luma, 30));
  EXPECT_TRUE(AllEqual(dst, luma, luma + luma / 4, 140));
  EXPECT_TRUE(AllEqual(dst, luma + luma / 4, dst.size(), 90));
  EXPECT_FALSE(VideoConverter::ResizeI420(src.data(), dst.data(), 64, 48, 95, 72, 2));
  EXPECT_FALSE(VideoConverter::ResizePlane(src.data(), dst.data(), 0, 48, 96, 72, 2));
  EXPECT_FALSE(
      VideoConverter::ResizeRGB32(src.data(), dst.data(), 64, 48, kMaxPictureSide + 1, 72, 2));
}

}  // namespace
}  // namespace morvelta
