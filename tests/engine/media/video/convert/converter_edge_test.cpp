// The converter's defined edge cases, on both the plain and the fast forms.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "engine/media/video/convert/video_converter.h"
#include "tests/engine/media/video/convert/test_frames.h"

namespace morvelta {
namespace {

// GoogleTest builds a new fixture for each test and parameter, so converter_ starts with no state
// from an earlier test. The TEST_P cases state one set of expected values, which both forms must
// meet byte for byte.
class VideoConverterEdge : public ::testing::TestWithParam<VideoConverter::Forms> {
 protected:
  VideoConverter converter_{GetParam()};
};

INSTANTIATE_TEST_SUITE_P(Forms, VideoConverterEdge,
                         ::testing::Values(VideoConverter::Forms::kPlain,
                                           VideoConverter::Forms::kFast),
                         [](const auto& info) {
                           // GoogleTest needs distinct alphanumeric suffixes. Anything other than
                           // kPlain is named "Fast", so a third form in the list would need its
                           // own branch here to avoid a duplicate name.
                           return info.param == VideoConverter::Forms::kPlain ? "Plain" : "Fast";
                         });

// One flat input colour and the pixel it must become. The expected bytes are listed as b, g, r
// because that is their order in memory.
struct ColourCase {
  const char* name;
  uint8_t y, u, v;
  uint8_t b, g, r;
};

TEST_P(VideoConverterEdge, FlatColoursToRgb) {
  const ColourCase cases[] = {
      {"black", 16, 128, 128, 0, 0, 0},
      {"white", 235, 128, 128, 253, 253, 253},
      {"Y255 (276 clamped)", 255, 128, 128, 255, 255, 255},
      // The largest sums the formulas reach: B = 530, R = 479 before the clamp.
      {"all 255", 255, 255, 255, 255, 124, 255},
      {"all 0", 0, 0, 0, 0, 136, 0},
  };
  // The planes lie back to back: 64 luma bytes, then 16 of U from offset 64 and 16 of V from
  // offset 80.
  constexpr int kWidth = 16, kHeight = 4;
  for (const ColourCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> frame = test::FlatI420(kWidth, kHeight, c.y, c.u, c.v);
    const uint8_t* y = frame.data();
    const uint8_t* u = y + kWidth * kHeight;
    const uint8_t* v = u + kWidth * kHeight / 4;
    for (int bpp : {3, 4}) {
      SCOPED_TRACE(bpp);
      // 0x77 marks bytes the converter has not touched, which is how the four-byte case can tell
      // that the fourth byte of a pixel is left alone.
      std::vector<uint8_t> rgb(kWidth * kHeight * bpp, 0x77);
      const bool ok =
          bpp == 3 ? converter_.I420ToRgb24(y, u, v, rgb.data(), kWidth, kHeight, kWidth * 3)
                   : converter_.I420ToRgb32(y, u, v, rgb.data(), kWidth, kHeight, kWidth * 4);
      ASSERT_TRUE(ok);
      // Pixels can be indexed straight through because the stride passed above is exactly width
      // times bpp, with no padding between lines. The picture is one colour, so line order does
      // not matter here.
      for (int i = 0; i < kWidth * kHeight; ++i) {
        ASSERT_EQ(rgb[i * bpp], c.b) << i;
        ASSERT_EQ(rgb[i * bpp + 1], c.g) << i;
        ASSERT_EQ(rgb[i * bpp + 2], c.r) << i;
        if (bpp == 4) {
          ASSERT_EQ(rgb[i * bpp + 3], 0x77) << "fourth byte written at " << i;
        }
      }
    }
  }
}

// The value is a percentage of the chroma's distance from 128. At 100 the whole frame must come
// back unchanged, and at 0 the chroma becomes 128 while the luma stays as it was.
TEST_P(VideoConverterEdge, SaturationHundredIsANoOpAndZeroGivesGrey) {
  constexpr int kWidth = 32, kHeight = 16;
  const std::vector<uint8_t> scene = test::SceneI420(kWidth, kHeight);
  std::vector<uint8_t> frame = scene;
  ASSERT_TRUE(converter_.AdjustSaturation(frame.data(), kWidth, kHeight, 100));
  EXPECT_EQ(frame, scene);

  ASSERT_TRUE(converter_.AdjustSaturation(frame.data(), kWidth, kHeight, 0));
  const size_t luma = kWidth * kHeight;
  EXPECT_TRUE(std::equal(frame.begin(), frame.begin() + luma, scene.begin()));
  EXPECT_TRUE(std::all_of(frame.begin() + luma, frame.end(), [](uint8_t c) { return c == 128; }));
}

TEST_P(VideoConverterEdge, SaturationAboveTheRangeActsAsTwoHundred) {
  constexpr int kWidth = 16, kHeight = 16;
  // Chroma at both extremes: the largest distance from grey the clamp must cover.
  std::vector<uint8_t> high = test::FlatI420(kWidth, kHeight, 255, 255, 0);
  std::vector<uint8_t> at_limit = high;
  ASSERT_TRUE(converter_.AdjustSaturation(high.data(), kWidth, kHeight, 1000));
  ASSERT_TRUE(converter_.AdjustSaturation(at_limit.data(), kWidth, kHeight, 200));
  EXPECT_EQ(high, at_limit);
  // U begins at offset 256 and V 64 bytes later, at 320. At 200 percent, U's distance of 127 would
  // give 382 and V's distance of -128 would give -128, so they must clamp to 255 and 0 instead of
  // wrapping.
  const size_t luma = kWidth * kHeight;
  EXPECT_EQ(high[luma], 255);
  EXPECT_EQ(high[luma + luma / 4], 0);

  std::vector<uint8_t> negative = test::FlatI420(kWidth, kHeight, 10, 200, 30);
  // Values below the range act as 0: U at 200 drops to grey, where a negative factor would have
  // pushed it below 128.
  ASSERT_TRUE(converter_.AdjustSaturation(negative.data(), kWidth, kHeight, -50));
  EXPECT_EQ(negative[luma], 128);
}

struct RefusalCase {
  const char* name;
  int width, height, stride;
};

// Unsuitable sizes must be refused before any output is written. 322 is even and its stride of 644
// is just long enough, so the width alone is at fault; 639 is one byte short of the 640 that 320
// pixels need.
TEST_P(VideoConverterEdge, PackedOutputRefusesUnsuitableSizes) {
  const RefusalCase cases[] = {
      {"width 322", 322, 4, 644},
      {"odd height", 320, 3, 640},
      {"stride too short", 320, 4, 639},
      {"zero width", 0, 4, 640},
      {"too wide", kMaxPictureSide + 4, 2, 2 * (kMaxPictureSide + 4)},
  };
  std::vector<uint8_t> planes(4096, 0), dst(4096, 0x55);
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(converter_.I420ToYuy2(planes.data(), planes.data(), planes.data(), dst.data(),
                                       c.width, c.height, c.stride));
    EXPECT_FALSE(converter_.I420ToUyvy(planes.data(), planes.data(), planes.data(), dst.data(),
                                       c.width, c.height, c.stride));
  }
  // The 0x55 fill must survive all the refused calls, for both packed layouts.
  EXPECT_TRUE(std::all_of(dst.begin(), dst.end(), [](uint8_t b) { return b == 0x55; }));
  // 8 by 2 with a stride of 16 is an acceptable shape, so only the null luma pointer can cause
  // this refusal.
  EXPECT_FALSE(converter_.I420ToYuy2(nullptr, planes.data(), planes.data(), dst.data(), 8, 2, 16));
}

TEST_P(VideoConverterEdge, PackedYuvRoundTripsExactly) {
  constexpr int kWidth = 36, kHeight = 10;
  std::mt19937 random(7);
  const std::vector<uint8_t> y = test::RandomBytes(kWidth * kHeight, random);
  // Equal chroma on both lines of a pair survives the (a + b) >> 1 of the way back.
  const std::vector<uint8_t> u = test::RandomBytes(kWidth * kHeight / 4, random);
  const std::vector<uint8_t> v = test::RandomBytes(kWidth * kHeight / 4, random);
  // A line holds 72 bytes of pixels and 8 of padding, so the stride of 80 differs from the packed
  // width and both directions have to step by it.
  constexpr int kStride = 2 * kWidth + 8;
  std::vector<uint8_t> packed(kStride * kHeight);
  std::vector<uint8_t> y2(y.size()), u2(u.size()), v2(v.size());

  ASSERT_TRUE(
      converter_.I420ToYuy2(y.data(), u.data(), v.data(), packed.data(), kWidth, kHeight, kStride));
  EXPECT_EQ(packed[0], y[0]);
  EXPECT_EQ(packed[1], u[0]);
  EXPECT_EQ(packed[2], y[1]);
  EXPECT_EQ(packed[3], v[0]);
  // The way back takes stride, height, width, the reverse of the width, height, stride order used
  // for packing. All are plain integers, so a swap would still compile.
  ASSERT_TRUE(converter_.Yuy2ToI420(packed.data(), y2.data(), u2.data(), v2.data(), kStride,
                                    kHeight, kWidth));
  EXPECT_EQ(y2, y);
  EXPECT_EQ(u2, u);
  EXPECT_EQ(v2, v);

  ASSERT_TRUE(
      converter_.I420ToUyvy(y.data(), u.data(), v.data(), packed.data(), kWidth, kHeight, kStride));
  EXPECT_EQ(packed[0], u[0]);
  EXPECT_EQ(packed[1], y[0]);
  EXPECT_EQ(packed[2], v[0]);
  EXPECT_EQ(packed[3], y[1]);
  // Luma left by the YUY2 pass is cleared, so the comparison below depends on what the UYVY path
  // writes.
  std::fill(y2.begin(), y2.end(), 0);
  ASSERT_TRUE(converter_.UyvyToI420(packed.data(), y2.data(), u2.data(), v2.data(), kStride,
                                    kHeight, kWidth));
  EXPECT_EQ(y2, y);
  EXPECT_EQ(u2, u);
  EXPECT_EQ(v2, v);

  // A stride that is not a multiple of 4 is refused.
  EXPECT_FALSE(converter_.Yuy2ToI420(packed.data(), y2.data(), u2.data(), v2.data(), kStride - 2,
                                     kHeight, kWidth));
}

// The source holds 48 luma bytes, then two chroma planes of 12 bytes, since their lines are half
// the stride. The first chroma plane, filled with 60, must land in v and the second, filled with
// 70, in u.
TEST_P(VideoConverterEdge, Yv12SwapsTheChromaPlanes) {
  constexpr int kWidth = 8, kHeight = 4, kStride = 12;
  std::vector<uint8_t> src(kStride * kHeight * 3 / 2);
  std::fill(src.begin(), src.begin() + kStride * kHeight, 50);
  std::fill(src.begin() + kStride * kHeight, src.begin() + kStride * kHeight * 5 / 4, 60);
  std::fill(src.begin() + kStride * kHeight * 5 / 4, src.end(), 70);
  std::vector<uint8_t> y(kWidth * kHeight), u(kWidth * kHeight / 4), v(kWidth * kHeight / 4);
  ASSERT_TRUE(
      converter_.Yv12ToI420(src.data(), y.data(), u.data(), v.data(), kStride, kHeight, kWidth));
  EXPECT_TRUE(std::all_of(y.begin(), y.end(), [](uint8_t s) { return s == 50; }));
  EXPECT_TRUE(std::all_of(v.begin(), v.end(), [](uint8_t s) { return s == 60; }));
  EXPECT_TRUE(std::all_of(u.begin(), u.end(), [](uint8_t s) { return s == 70; }));
}

// The first block sums to 3, which plain truncation would turn into 0; adding 2 before the shift
// gives 1. The second averages 10.25 and stays 10. A width of 3 is refused because it cannot be
// split into 2x2 blocks.
TEST_P(VideoConverterEdge, DownscaleAveragesEachBlockWithRounding) {
  const uint8_t picture[] = {0, 1, 10, 10,  //
                             1, 1, 10, 11};
  uint8_t out[2] = {};
  ASSERT_TRUE(converter_.Downscale2x2(picture, out, 4, 2));
  EXPECT_EQ(out[0], 1);   // (0 + 1 + 1 + 1 + 2) >> 2
  EXPECT_EQ(out[1], 10);  // (10 + 10 + 10 + 11 + 2) >> 2
  EXPECT_FALSE(converter_.Downscale2x2(picture, out, 3, 2));
}

// The arguments after the pointer are bytes per line, lines and level. A flat group comes out
// uneven because a remainder carried from one byte can raise a later one, so both the bytes and
// the carries left behind are pinned.
TEST(VideoConverterQuantiser, FirstGroupFromTheStartingCarries) {
  VideoConverter converter;
  uint8_t group[8] = {100, 100, 100, 100, 100, 100, 100, 100};
  ASSERT_TRUE(converter.QuantiseLuma(group, 8, 1, 0));
  const uint8_t expected[8] = {100, 100, 101, 100, 101, 100, 101, 100};
  EXPECT_TRUE(std::equal(group, group + 8, expected));
  const QuantiserCarry carry = {0, 1, 0, 0, 0, 1, 0, 0};
  EXPECT_EQ(converter.quantiser_carry(), carry);
}

TEST(VideoConverterQuantiser, LevelOneMeansThreshold448) {
  // Sum 440 is below 448, so level 1 quantises like level 0; sum 456 is not.
  for (const auto& [value, expected_odd] : {std::pair{55, 54}, std::pair{57, 56}}) {
    SCOPED_TRACE(value);
    // Separate converters let both levels begin from the same starting carries, so a difference in
    // output can come only from the level.
    VideoConverter level0, level1;
    std::vector<uint8_t> a(8, static_cast<uint8_t>(value)), b = a;
    ASSERT_TRUE(level0.QuantiseLuma(a.data(), 8, 1, 0));
    ASSERT_TRUE(level1.QuantiseLuma(b.data(), 8, 1, 1));
    if (value * 8 < 448) {
      EXPECT_EQ(a, b);
    } else {
      // s = 1: even bytes lose bit 0, odd bytes bits 0-1; byte 1 is 57 + 1 = 58 -> 56.
      EXPECT_NE(a, b);
      EXPECT_EQ(b[1], expected_odd);
      EXPECT_EQ(b[0], 56);
    }
  }
}

// Carries run on from one call to the next, so a plane may be split between lines if its parts go
// through one instance in order. Here the second half starts 128 bytes in.
TEST(VideoConverterQuantiser, CarriesPersistPerInstance) {
  constexpr int kBytes = 64, kLines = 4;
  std::mt19937 random(3);
  const std::vector<uint8_t> plane = test::RandomBytes(kBytes * kLines, random);

  // One call over the whole plane equals two calls over its halves on the same instance...
  VideoConverter whole, halves, other;
  std::vector<uint8_t> a = plane, b = plane;
  ASSERT_TRUE(whole.QuantiseLuma(a.data(), kBytes, kLines, 2));
  ASSERT_TRUE(halves.QuantiseLuma(b.data(), kBytes, 2, 2));
  // ...while another instance's work in between changes nothing here.
  std::vector<uint8_t> noise = test::RandomBytes(kBytes * kLines, random);
  ASSERT_TRUE(other.QuantiseLuma(noise.data(), kBytes, kLines, 2));
  ASSERT_TRUE(halves.QuantiseLuma(b.data() + 2 * kBytes, kBytes, 2, 2));
  EXPECT_EQ(a, b);
  EXPECT_EQ(whole.quantiser_carry(), halves.quantiser_carry());

  // A fresh instance starts again from the starting carries.
  VideoConverter fresh;
  std::vector<uint8_t> c = plane;
  ASSERT_TRUE(fresh.QuantiseLuma(c.data(), kBytes, kLines, 2));
  EXPECT_EQ(c, a);
  std::vector<uint8_t> d = plane;
  ASSERT_TRUE(fresh.QuantiseLuma(d.data(), kBytes, kLines, 2));
  EXPECT_NE(d, a) << "the second call should start from the carries the first one left";
}

// At level 2 a byte of 255 may lose its low three bits, giving 248, but a carry added to it must
// not wrap round to a small value.
TEST(VideoConverterQuantiser, BrightBytesAndOutOfRangeLevelsStayInRange) {
  VideoConverter converter;
  std::vector<uint8_t> plane(8 * 8, 255);
  ASSERT_TRUE(converter.QuantiseLuma(plane.data(), 8, 8, 99));  // taken as level 2
  for (uint8_t b : plane) EXPECT_GE(b, 248);
  ASSERT_TRUE(converter.QuantiseLuma(plane.data(), 8, 8, -3));  // taken as level 0
  EXPECT_FALSE(converter.QuantiseLuma(nullptr, 8, 8, 1));
}

}  // namespace
}  // namespace morvelta
