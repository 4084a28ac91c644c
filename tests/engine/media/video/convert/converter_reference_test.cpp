// The plain I420<->RGB forms against libyuv's BT.601 conversions on a synthetic scene. libyuv
// works top-down; a negative height makes it read or write the bottom-up bitmap.

#include <gtest/gtest.h>
#include <libyuv/convert.h>
#include <libyuv/convert_argb.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "engine/media/video/convert/video_converter.h"
#include "tests/engine/media/video/convert/test_frames.h"

namespace morvelta {
namespace {

// Converts one scene through two independent paths and measures how far the results drift apart.
// Each test lays out the planes by hand, calls the converter and then either libyuv or the
// converter's own inverse, and passes both buffers to MaxDifference. Rounding may differ between
// implementations, so the libyuv comparisons allow 3 steps per byte, while RGB24 must match the
// converter's own RGB32 exactly. The buffers are local to each loop pass, so no case depends on an
// earlier one.
constexpr int kTolerance = 3;

// The subtraction is done in int, so 3 against 250 gives 247 rather than a wrapped byte. An empty
// range gives 0 and so passes any tolerance.
int MaxDifference(const uint8_t* a, const uint8_t* b, size_t size) {
  int worst = 0;
  for (size_t i = 0; i < size; ++i) worst = std::max(worst, std::abs(a[i] - b[i]));
  return worst;
}

struct SizeCase {
  int width, height;
};
// Both sides of each size are even, so the chroma planes are exactly a quarter of the luma plane:
// 64x48 has 3072 Y, 768 U and 768 V bytes.
constexpr SizeCase kSizes[] = {{320, 240}, {176, 144}, {64, 48}};

TEST(VideoConverterReference, I420ToRgb32MatchesLibyuv) {
  const VideoConverter converter(VideoConverter::Forms::kPlain);
  for (const SizeCase& c : kSizes) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
    const std::vector<uint8_t> frame = test::SceneI420(c.width, c.height);
    const uint8_t* y = frame.data();
    const uint8_t* u = y + c.width * c.height;
    const uint8_t* v = u + c.width * c.height / 4;
    // I420ToRgb32 leaves the fourth byte of each pixel as it was, while libyuv writes 255 there.
    // Starting from 0xFF lets the comparison cover whole buffers.
    std::vector<uint8_t> ours(c.width * c.height * 4, 0xFF), theirs(ours.size());
    ASSERT_TRUE(converter.I420ToRgb32(y, u, v, ours.data(), c.width, c.height, c.width * 4));
    ASSERT_EQ(libyuv::I420ToARGB(y, c.width, u, c.width / 2, v, c.width / 2, theirs.data(),
                                 c.width * 4, c.width, -c.height),
              0);
    EXPECT_LE(MaxDifference(ours.data(), theirs.data(), ours.size()), kTolerance);

    std::vector<uint8_t> rgb24(c.width * c.height * 3);
    ASSERT_TRUE(converter.I420ToRgb24(y, u, v, rgb24.data(), c.width, c.height, c.width * 3));
    // RGB24 pixels are 3 bytes apart and RGB32 pixels 4, so pixel 10 is compared at bytes 30 to 32
    // against 40 to 42. The fourth byte has no counterpart.
    for (int i = 0; i < c.width * c.height; ++i) {
      for (int k = 0; k < 3; ++k) ASSERT_EQ(rgb24[3 * i + k], ours[4 * i + k]) << i;
    }
  }
}

// The part of a frame RGB->I420 defines precisely: Y, U, V planes.
struct Planes {
  std::vector<uint8_t> y, u, v;
  Planes(int width, int height) : y(width * height), u(width * height / 4), v(width * height / 4) {}
};

TEST(VideoConverterReference, RgbToI420MatchesLibyuv) {
  const VideoConverter converter(VideoConverter::Forms::kPlain);
  for (const SizeCase& c : kSizes) {
    for (int bpp : {3, 4}) {
      SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " bpp " << bpp);
      const std::vector<uint8_t> rgb = test::SceneRgb(c.width, c.height, bpp);
      Planes ours(c.width, c.height), theirs(c.width, c.height);
      const int stride = c.width * bpp;
      if (bpp == 3) {
        // The RGB->I420 calls take stride, height, width, while the I420->RGB calls take width,
        // height, stride. All are plain ints, so a swapped order would still compile.
        ASSERT_TRUE(converter.Rgb24ToI420(rgb.data(), ours.y.data(), ours.u.data(), ours.v.data(),
                                          stride, c.height, c.width));
        ASSERT_EQ(
            libyuv::RGB24ToI420(rgb.data(), stride, theirs.y.data(), c.width, theirs.u.data(),
                                c.width / 2, theirs.v.data(), c.width / 2, c.width, -c.height),
            0);
      } else {
        ASSERT_TRUE(converter.Rgb32ToI420(rgb.data(), ours.y.data(), ours.u.data(), ours.v.data(),
                                          stride, c.height, c.width));
        ASSERT_EQ(libyuv::ARGBToI420(rgb.data(), stride, theirs.y.data(), c.width, theirs.u.data(),
                                     c.width / 2, theirs.v.data(), c.width / 2, c.width, -c.height),
                  0);
      }
      // Each plane has its own check, so a failure tells luma from chroma.
      EXPECT_LE(MaxDifference(ours.y.data(), theirs.y.data(), ours.y.size()), kTolerance);
      EXPECT_LE(MaxDifference(ours.u.data(), theirs.u.data(), ours.u.size()), kTolerance);
      EXPECT_LE(MaxDifference(ours.v.data(), theirs.v.data(), ours.v.size()), kTolerance);
    }
  }
}

TEST(VideoConverterReference, RgbRoundTripStaysClose) {
  // Scene -> I420 -> bitmap keeps the first line of the bitmap as the bottom of the picture.
  constexpr int kWidth = 64, kHeight = 48;
  const VideoConverter converter(VideoConverter::Forms::kPlain);
  const std::vector<uint8_t> rgb = test::SceneRgb(kWidth, kHeight, 4);
  Planes planes(kWidth, kHeight);
  ASSERT_TRUE(converter.Rgb32ToI420(rgb.data(), planes.y.data(), planes.u.data(), planes.v.data(),
                                    kWidth * 4, kHeight, kWidth));
  // The comparison below includes the fourth bytes, which I420ToRgb32 does not write, so this fill
  // has to stay within 4 of the fourth bytes in the scene.
  std::vector<uint8_t> back(rgb.size(), 0xA5);
  ASSERT_TRUE(converter.I420ToRgb32(planes.y.data(), planes.u.data(), planes.v.data(), back.data(),
                                    kWidth, kHeight, kWidth * 4));
  // The right quarter of a grey ramp row (no chroma, clear of the circle) comes back within a
  // few steps.
  const int line = kHeight - 1 - (kHeight * 5 / 8);
  const size_t offset = (static_cast<size_t>(line) * kWidth + kWidth * 3 / 4) * 4;
  // The length is in bytes: a quarter of the line is 16 pixels of 4 bytes, which equals kWidth, so
  // the range ends with the line.
  EXPECT_LE(MaxDifference(rgb.data() + offset, back.data() + offset, kWidth), 4);
}

}  // namespace
}  // namespace morvelta
