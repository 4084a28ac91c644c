// SaturateQuantiseToRgb32 against its three steps run one after another with the plain routines:
// the same picture left behind, the same RGB32 bytes (fourth bytes and padding kept) and the same
// quantiser carries, frame after frame; DrawRgb32 against a copy and the same steps into a bitmap
// whose fourth bytes are 0; and refusals that touch nothing.

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "engine/media/video/convert/fast_draw.h"
#include "engine/media/video/convert/video_converter.h"
#include "tests/engine/media/video/convert/test_frames.h"

namespace morvelta {
namespace {

// Runs a reference converter, made of separate plain steps, in lockstep with the combined call
// under test, and demands identical bytes rather than close ones. Both sides start from the same
// random frame and bitmap, and after each frame the picture, the bitmap and the quantiser carries
// are compared. The carries are state that passes from frame to frame, so each pair of converters
// lives through three frames and must see them in the same order. Vector kernels are called
// directly with a carry held by the test, after asking whether they can draw. The last test checks
// that refused calls leave buffers and carries alone.
struct SizeCase {
  int width, height;
};

TEST(VideoConverterSaturateQuantise, GivesTheBytesOfItsStepsOneAfterAnother) {
  std::vector<SizeCase> sizes = {{640, 480}, {36, 10}, {2, 6}, {176, 144}};
  // Two lines are the least a picture with halved chroma can have, which keeps the run over all
  // even widths up to 100 short while line ends fall at many places in a vector step.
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
          // The reference is plain even when the fast form is tested. Both converters are made
          // outside the frame loop because each holds its own carries, and a new one per frame
          // would start them afresh.
          VideoConverter steps(VideoConverter::Forms::kPlain);
          VideoConverter fused(forms);
          std::vector<uint8_t> dst_steps =
              test::RandomBytes(static_cast<size_t>(stride) * h, random);
          // Both bitmaps begin with the same random bytes, so a fourth byte or padding byte that
          // only one side writes shows as a difference.
          std::vector<uint8_t> dst_fused = dst_steps;
          for (int frame_number = 0; frame_number < 3; ++frame_number) {
            std::vector<uint8_t> frame_steps = test::RandomBytes(luma * 3 / 2, random);
            if (extremes) {
              for (uint8_t& b : frame_steps) b = (b & 1) ? 255 : 0;
            }
            // The copy has to be taken before the steps run, because they change the frame in
            // place.
            std::vector<uint8_t> frame_fused = frame_steps;
            // The order matters: each step works on what the one before left in the frame, and the
            // conversion reads the final picture.
            ASSERT_TRUE(steps.AdjustSaturation(frame_steps.data(), w, h, percent));
            ASSERT_TRUE(steps.QuantiseLuma(frame_steps.data(), w, h, 1));
            uint8_t* y = frame_steps.data();
            // U begins after the luma and V a quarter of the luma later: for 640x480 at 307200 and
            // 384000.
            ASSERT_TRUE(
                steps.I420ToRgb32(y, y + luma, y + luma * 5 / 4, dst_steps.data(), w, h, stride));
            ASSERT_TRUE(fused.SaturateQuantiseToRgb32(frame_fused.data(), w, h, percent, 1,
                                                      dst_fused.data(), stride));
            ASSERT_EQ(frame_steps, frame_fused);
            ASSERT_EQ(dst_steps, dst_fused);
            // Comparing the carries after each frame catches a divergence where it arises, even if
            // the pixels of that frame still agree.
            ASSERT_EQ(steps.quantiser_carry(), fused.quantiser_carry());
          }
        }
      }
    }
  }
}

// Every form of the draw: the converters' (the fast one takes the best vector kernel this
// processor has) and each vector kernel on its own, where this processor runs it.
struct DrawForm {
  const char* name;
  // Entries with a kernel still need a value here, because the test builds a converter for every
  // form, though it draws with the kernel.
  VideoConverter::Forms forms;
  // A kernel called directly, or null for the converter of `forms`.
  bool (*can_draw)(int width, const QuantiserCarry& carry);
  // It returns nothing and so cannot report a refusal; can_draw has to be asked first with the
  // same width and carry.
  void (*kernel)(const uint8_t* src, uint8_t* frame, int width, int height, int percent, int level,
                 QuantiserCarry& carry, uint8_t* dst, int dst_stride);
};

const DrawForm kDrawForms[] = {
    {"plain converter", VideoConverter::Forms::kPlain, nullptr, nullptr},
    {"fast converter", VideoConverter::Forms::kFast, nullptr, nullptr},
    {"avx2 kernel", VideoConverter::Forms::kFast, fast_routines::CanDrawRgb32Avx2,
     fast_routines::DrawRgb32Avx2},
    {"avx-512 kernel", VideoConverter::Forms::kFast, fast_routines::CanDrawRgb32Avx512,
     fast_routines::DrawRgb32Avx512},
};

TEST(VideoConverterSaturateQuantise, DrawGivesTheBytesOfACopyAndTheStepsWithZeroFourthBytes) {
  struct DrawCase {
    int width, height;
    // Each size brings its own list, so the largest pictures run with fewer percents than the
    // small ones.
    std::vector<int> percents;
  };
  const std::vector<int> all_percents = {100, 120, 0, 250};
  std::vector<DrawCase> cases = {{640, 480, {120}},        {320, 240, {100, 120}},
                                 {176, 144, all_percents}, {128, 6, all_percents},
                                 {96, 4, all_percents},    {2, 2, all_percents}};
  // Widths from 30 to 100 lie on both sides of 32, 64 and 96, so lines end just before, on and
  // just after those multiples.
  for (int w = 30; w <= 100; w += 2) cases.push_back({w, 2, all_percents});
  std::mt19937 random(78);
  for (const DrawForm& form : kDrawForms) {
    int drawn_cases = 0;
    for (const DrawCase& size : cases) {
      for (int percent : size.percents) {
        for (bool in_place : {false, true}) {
          for (bool extremes : {false, true}) {
            SCOPED_TRACE(testing::Message()
                         << form.name << " " << size.width << "x" << size.height << " percent "
                         << percent << " in place " << in_place << " extremes " << extremes);
            const int w = size.width, h = size.height, stride = 4 * w + 8;
            const size_t luma = static_cast<size_t>(w) * h;
            VideoConverter steps(VideoConverter::Forms::kPlain);
            VideoConverter converter(form.forms);
            // Kernels have no object to keep their carries in, so they live here across the
            // frames. For converters this is a copy refreshed after each draw.
            QuantiserCarry carry = kQuantiserCarryStart;
            // The bitmap is written only: whatever it held, the result is that of a bitmap
            // whose fourth bytes were 0 (the padding after each line stays as it was).
            std::vector<uint8_t> dst_drawn =
                test::RandomBytes(static_cast<size_t>(stride) * h, random);
            std::vector<uint8_t> dst_steps = dst_drawn;
            // Zeroing the reference once is enough for all three frames, since I420ToRgb32 keeps
            // fourth bytes. The drawn bitmap keeps its random ones, so the draw has to write the
            // zeros itself.
            for (int line = 0; line < h; ++line) {
              for (int x = 0; x < w; ++x) {
                dst_steps[static_cast<size_t>(line) * stride + 4 * x + 3] = 0;
              }
            }
            // When not drawing in place, the target frame starts with unrelated bytes, so any part
            // the draw fails to fill differs from the reference.
            std::vector<uint8_t> frame_drawn = test::RandomBytes(luma * 3 / 2, random);
            // Frames in a row: the carries go on from one to the next.
            for (int frame_number = 0; frame_number < 3; ++frame_number) {
              std::vector<uint8_t> source = test::RandomBytes(luma * 3 / 2, random);
              if (extremes) {
                for (uint8_t& b : source) b = (b & 1) ? 255 : 0;
              }
              std::vector<uint8_t> frame_steps = source;
              // In place, the frame is both input and output, so it must be loaded with the new
              // source before every draw.
              if (in_place) frame_drawn = source;
              const std::vector<uint8_t> kept_source = source;
              ASSERT_TRUE(steps.AdjustSaturation(frame_steps.data(), w, h, percent));
              ASSERT_TRUE(steps.QuantiseLuma(frame_steps.data(), w, h, 1));
              uint8_t* y = frame_steps.data();
              ASSERT_TRUE(
                  steps.I420ToRgb32(y, y + luma, y + luma * 5 / 4, dst_steps.data(), w, h, stride));
              const uint8_t* from = in_place ? frame_drawn.data() : source.data();
              if (form.kernel == nullptr) {
                ASSERT_TRUE(converter.DrawRgb32(from, frame_drawn.data(), w, h, percent, 1,
                                                dst_drawn.data(), stride));
                // Copying the carries out lets one comparison below serve converters and kernels
                // alike.
                carry = converter.quantiser_carry();
              } else if (form.can_draw(w, carry)) {
                form.kernel(from, frame_drawn.data(), w, h, percent, 1, carry, dst_drawn.data(),
                            stride);
              } else {
                // The reference has already advanced by this frame, so going on to the next would
                // compare different carry states. Leaving the frame loop drops the rest of this
                // case.
                break;
              }
              ++drawn_cases;
              ASSERT_EQ(frame_steps, frame_drawn);
              ASSERT_EQ(dst_steps, dst_drawn);
              ASSERT_EQ(steps.quantiser_carry(), carry);
              if (!in_place) {
                // With a separate target the source is input alone and must come back unchanged.
                ASSERT_EQ(source, kept_source);
              }
            }
          }
        }
      }
    }
    // A kernel this processor lacks draws nothing; the converters draw every size.
    if (form.kernel == nullptr) {
      // This guards against a pass in which nothing was compared. Kernels are exempt because
      // can_draw may turn down every case.
      EXPECT_GT(drawn_cases, 0);
    }
  }
}

TEST(VideoConverterSaturateQuantise, RefusesWhatAStepWouldRefuseAndTouchesNothing) {
  struct Case {
    const char* name;
    int width, height, stride;
    bool null_frame, null_dst;
  };
  // The short stride is 127 bytes where 32 pixels need 128, so a line that lacks a single byte is
  // already refused.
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
    // The originals stay const and the calls get copies, so any byte written before a refusal
    // shows up. 64 KiB is ample for the small cases: 32x24 needs 1152 bytes of frame and 3072 of
    // bitmap.
    const std::vector<uint8_t> frame = test::RandomBytes(64 * 1024, random);
    const std::vector<uint8_t> dst = test::RandomBytes(64 * 1024, random);
    std::vector<uint8_t> frame_copy = frame, dst_copy = dst;
    VideoConverter converter;
    EXPECT_FALSE(converter.SaturateQuantiseToRgb32(
        c.null_frame ? nullptr : frame_copy.data(), c.width, c.height, 150, 1,
        c.null_dst ? nullptr : dst_copy.data(), c.stride));
    EXPECT_EQ(frame_copy, frame);
    EXPECT_EQ(dst_copy, dst);
    // Carries that had moved would alter the next good frame, so a refused call must leave them at
    // their start value.
    EXPECT_EQ(converter.quantiser_carry(), kQuantiserCarryStart);
    for (bool in_place : {true, false}) {
      const std::vector<uint8_t> source = test::RandomBytes(64 * 1024, random);
      uint8_t* picture = c.null_frame ? nullptr : frame_copy.data();
      // In the case without a frame, drawing in place passes null for both pointers, while the
      // other pass gives a valid source and a null target. Either way the call must refuse.
      EXPECT_FALSE(converter.DrawRgb32(in_place ? picture : source.data(), picture, c.width,
                                       c.height, 150, 1, c.null_dst ? nullptr : dst_copy.data(),
                                       c.stride));
      EXPECT_EQ(frame_copy, frame);
      EXPECT_EQ(dst_copy, dst);
      EXPECT_EQ(converter.quantiser_carry(), kQuantiserCarryStart);
    }
  }
}

}  // namespace
}  // namespace morvelta
