// SaturateQuantiseToRgb32 against its three steps run one after another with the plain routines:
// the same picture left behind, the same RGB32 bytes (fourth bytes and padding kept) and the same
// quantiser carries, frame after frame; and refusals that touch nothing.

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "engine/media/video/convert/video_converter.h"
#include "tests/engine/media/video/convert/test_frames.h"

namespace morvelta {
namespace {

struct SizeCase {
  int width, height;
};

TEST(VideoConverterSaturateQuantise, GivesTheBytesOfItsStepsOneAfterAnother) {
  std::vector<SizeCase> sizes = {{640, 480}, {36, 10}, {2, 6}, {176, 144}};
  for (int w = 2; w <= 100; w += 2) sizes.push_back({w, 2});
  std::mt19937 random(77);
  for (VideoConverter::Forms forms :
       {VideoConverter::Forms::kPlain, VideoConverter::Forms::kFast}) {
    for (const SizeCase& size : sizes) {
      for (int percent : {100, 120, 0, 250}) {
        for (bool extremes : {false, true}) {
          SCOPED_TRACE(testing::Message()
                       << "fast " << (forms == VideoConverter::Forms::kFast) << " " << size.width
                       << "x" << size.height << " percent " << percent << " extremes " << extremes);
          const int w = size.width, h = size.height, stride = 4 * w + 4;
          const size_t luma = static_cast<size_t>(w) * h;
          VideoConverter steps(VideoConverter::Forms::kPlain);
          VideoConverter fused(forms);
          std::vector<uint8_t> dst_steps =
              test::RandomBytes(static_cast<size_t>(stride) * h, random);
          std::vector<uint8_t> dst_fused = dst_steps;
          for (int frame_number = 0; frame_number < 3; ++frame_number) {
            std::vector<uint8_t> frame_steps = test::RandomBytes(luma * 3 / 2, random);
            if (extremes) {
              for (uint8_t& b : frame_steps) b = (b & 1) ? 255 : 0;
            }
            std::vector<uint8_t> frame_fused = frame_steps;
            ASSERT_TRUE(steps.AdjustSaturation(frame_steps.data(), w, h, percent));
            ASSERT_TRUE(steps.QuantiseLuma(frame_steps.data(), w, h, 1));
            uint8_t* y = frame_steps.data();
            ASSERT_TRUE(
                steps.I420ToRgb32(y, y + luma, y + luma * 5 / 4, dst_steps.data(), w, h, stride));
            ASSERT_TRUE(fused.SaturateQuantiseToRgb32(frame_fused.data(), w, h, percent, 1,
                                                      dst_fused.data(), stride));
            ASSERT_EQ(frame_steps, frame_fused);
            ASSERT_EQ(dst_steps, dst_fused);
            ASSERT_EQ(steps.quantiser_carry(), fused.quantiser_carry());
          }
        }
      }
    }
  }
}

TEST(VideoConverterSaturateQuantise, RefusesWhatAStepWouldRefuseAndTouchesNothing) {
  struct Case {
    const char* name;
    int width, height, stride;
    bool null_frame, null_dst;
  };
  const Case cases[] = {
      {"odd width", 33, 24, 4 * 33, false, false},
      {"odd height", 32, 25, 4 * 32, false, false},
      {"no width", 0, 24, 4 * 32, false, false},
      {"too wide", kMaxPictureSide + 2, 2, 4 * (kMaxPictureSide + 2), false, false},
      {"short stride", 32, 24, 4 * 32 - 1, false, false},
      {"no frame", 32, 24, 4 * 32, true, false},
      {"no destination", 32, 24, 4 * 32, false, true},
  };
  std::mt19937 random(5);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> frame = test::RandomBytes(64 * 1024, random);
    const std::vector<uint8_t> dst = test::RandomBytes(64 * 1024, random);
    std::vector<uint8_t> frame_copy = frame, dst_copy = dst;
    VideoConverter converter;
    EXPECT_FALSE(converter.SaturateQuantiseToRgb32(
        c.null_frame ? nullptr : frame_copy.data(), c.width, c.height, 150, 1,
        c.null_dst ? nullptr : dst_copy.data(), c.stride));
    EXPECT_EQ(frame_copy, frame);
    EXPECT_EQ(dst_copy, dst);
    EXPECT_EQ(converter.quantiser_carry(), kQuantiserCarryStart);
  }
}

}  // namespace
}  // namespace morvelta
