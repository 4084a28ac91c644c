// The fast table gives the same bytes as the plain table on random pictures, including widths
// that leave vector tails and the extremes of every formula.

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "engine/media/video/convert/converter_routines.h"
#include "tests/engine/media/video/convert/test_frames.h"

namespace morvelta {
namespace {

struct SizeCase {
  int width, height;
};
// Multiples of 4 for the packed outputs; odd multiples of 4 and 8 leave partial vectors.
constexpr SizeCase kSizes[] = {{4, 2}, {12, 6}, {36, 10}, {68, 4}, {100, 14}, {320, 240}};

// Every vector table this processor runs, and the one chosen by default.
class VideoConverterFastForms : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    if (GetParam() == 0) {
      fast_ = &FastConverterRoutines();
    } else {
      fast_ = FastConverterRoutinesFor(GetParam() == 1 ? VectorLevel::kSse2 : VectorLevel::kAvx2);
      if (fast_ == nullptr) GTEST_SKIP() << "not available here";
    }
  }

  const ConverterRoutines& plain_ = PlainConverterRoutines();
  const ConverterRoutines* fast_ = nullptr;
  std::mt19937 random_{12345};

  std::vector<uint8_t> Random(size_t size) { return test::RandomBytes(size, random_); }
};

TEST_P(VideoConverterFastForms, FromI420) {
  using Slot = ConverterRoutines::FromI420 ConverterRoutines::*;
  struct Case {
    const char* name;
    Slot slot;
    int bytes_per_pixel;
  };
  const Case cases[] = {{"yuy2", &ConverterRoutines::i420_to_yuy2, 2},
                        {"uyvy", &ConverterRoutines::i420_to_uyvy, 2},
                        {"rgb24", &ConverterRoutines::i420_to_rgb24, 3},
                        {"rgb32", &ConverterRoutines::i420_to_rgb32, 4}};
  for (const Case& c : cases) {
    for (const SizeCase& size : kSizes) {
      SCOPED_TRACE(testing::Message() << c.name << " " << size.width << "x" << size.height);
      const int w = size.width, h = size.height;
      const std::vector<uint8_t> frame = Random(w * h * 3 / 2);
      const uint8_t* y = frame.data();
      const uint8_t* u = y + w * h;
      const uint8_t* v = u + w * h / 4;
      const int stride = w * c.bytes_per_pixel + 4;
      // Random starting bytes: the fourth RGB32 byte and the stride padding must survive.
      std::vector<uint8_t> a = Random(stride * h), b = a;
      ASSERT_TRUE((plain_.*c.slot)(y, u, v, a.data(), w, h, stride));
      ASSERT_TRUE((fast_->*c.slot)(y, u, v, b.data(), w, h, stride));
      ASSERT_EQ(a, b);
    }
  }
}

TEST_P(VideoConverterFastForms, ToI420) {
  using Slot = ConverterRoutines::ToI420 ConverterRoutines::*;
  struct Case {
    const char* name;
    Slot slot;
    int bytes_per_pixel;
  };
  const Case cases[] = {{"yv12", &ConverterRoutines::yv12_to_i420, 1},
                        {"yuy2", &ConverterRoutines::yuy2_to_i420, 2},
                        {"uyvy", &ConverterRoutines::uyvy_to_i420, 2},
                        {"rgb24", &ConverterRoutines::rgb24_to_i420, 3},
                        {"rgb32", &ConverterRoutines::rgb32_to_i420, 4}};
  for (const Case& c : cases) {
    for (const SizeCase& size : kSizes) {
      SCOPED_TRACE(testing::Message() << c.name << " " << size.width << "x" << size.height);
      const int w = size.width, h = size.height;
      const int stride = w * c.bytes_per_pixel + 4;
      const std::vector<uint8_t> src = Random(stride * h * 3 / 2);
      std::vector<uint8_t> a(w * h * 3 / 2), b(a.size());
      auto run = [&](const ConverterRoutines& table, std::vector<uint8_t>& out) {
        uint8_t* y = out.data();
        return (table.*c.slot)(src.data(), y, y + w * h, y + w * h * 5 / 4, stride, h, w);
      };
      ASSERT_TRUE(run(plain_, a));
      ASSERT_TRUE(run(*fast_, b));
      ASSERT_EQ(a, b);
    }
  }
}

TEST_P(VideoConverterFastForms, ScalersAndSaturation) {
  for (const SizeCase& size : kSizes) {
    SCOPED_TRACE(testing::Message() << size.width << "x" << size.height);
    const int w = size.width, h = size.height;
    const std::vector<uint8_t> src = Random(w * h);
    for (bool luma : {true, false}) {
      SCOPED_TRACE(luma);
      using Slot = ConverterRoutines::Scale ConverterRoutines::*;
      const Slot slots[] = {
          &ConverterRoutines::upscale2_horizontal, &ConverterRoutines::upscale2_vertical,
          &ConverterRoutines::upscale15_horizontal, &ConverterRoutines::upscale15_vertical};
      for (Slot slot : slots) {
        std::vector<uint8_t> a(w * h * 2, 0), b(a.size(), 0);
        ASSERT_TRUE((plain_.*slot)(src.data(), a.data(), w, h, luma));
        ASSERT_TRUE((fast_->*slot)(src.data(), b.data(), w, h, luma));
        ASSERT_EQ(a, b);
      }
    }
    std::vector<uint8_t> a(w * h / 4), b(a.size());
    ASSERT_TRUE(plain_.downscale2x2(src.data(), a.data(), w, h));
    ASSERT_TRUE(fast_->downscale2x2(src.data(), b.data(), w, h));
    ASSERT_EQ(a, b);
    for (int percent : {0, 37, 100, 150, 200, 1000}) {
      SCOPED_TRACE(percent);
      std::vector<uint8_t> s1 = src, s2 = src;
      ASSERT_TRUE(plain_.saturate(s1.data(), w, h, percent));
      ASSERT_TRUE(fast_->saturate(s2.data(), w, h, percent));
      ASSERT_EQ(s1, s2);
    }
  }
}

// Pictures for the two tests below: random bytes, and bytes of only 0 and 255, which drive every
// sum to its extremes (the clamps, the widest 16-bit intermediates).
enum class Content { kRandom, kExtremes };

std::vector<uint8_t> Fill(Content content, size_t size, std::mt19937& random) {
  std::vector<uint8_t> bytes = test::RandomBytes(size, random);
  if (content == Content::kExtremes) {
    for (uint8_t& b : bytes) b = (b & 1) ? 255 : 0;
  }
  return bytes;
}

// Every even width up to 100 puts the last pixels in every place of a 16- and a 32-pixel step;
// odd strides move the lines off any alignment. The source is exactly its size (so the sanitiser
// sees any read past it) and the output ends in canary bytes that must survive.
TEST_P(VideoConverterFastForms, Rgb24ToI420EveryTail) {
  constexpr uint8_t kCanary = 0x55;
  constexpr int kCanaryBytes = 64;
  for (Content content : {Content::kRandom, Content::kExtremes}) {
    for (int w = 2; w <= 100; w += 2) {
      for (int pad : {0, 1, 5}) {
        SCOPED_TRACE(testing::Message() << "width " << w << " pad " << pad << " content "
                                        << static_cast<int>(content));
        const int h = 4, stride = 3 * w + pad;
        const std::vector<uint8_t> src = Fill(content, stride * h, random_);
        std::vector<uint8_t> a(w * h * 3 / 2 + kCanaryBytes, kCanary), b = a;
        auto run = [&](const ConverterRoutines& table, std::vector<uint8_t>& out) {
          uint8_t* y = out.data();
          return table.rgb24_to_i420(src.data(), y, y + w * h, y + w * h * 5 / 4, stride, h, w);
        };
        ASSERT_TRUE(run(plain_, a));
        ASSERT_TRUE(run(*fast_, b));
        ASSERT_EQ(a, b);
      }
    }
  }
}

// Every width from 1 to 100, odd ones included: lines shorter than one step with its reach,
// both edges alone, and each count of samples after the last full 16 or 32.
TEST_P(VideoConverterFastForms, Upscale2HorizontalEveryWidth) {
  constexpr uint8_t kCanary = 0x55;
  constexpr int kCanaryBytes = 64;
  for (Content content : {Content::kRandom, Content::kExtremes}) {
    for (int w = 1; w <= 100; ++w) {
      for (bool luma : {true, false}) {
        SCOPED_TRACE(testing::Message() << "width " << w << " luma " << luma << " content "
                                        << static_cast<int>(content));
        const int lines = 3;
        const std::vector<uint8_t> src = Fill(content, w * lines, random_);
        std::vector<uint8_t> a(2 * w * lines + kCanaryBytes, kCanary), b = a;
        ASSERT_TRUE(plain_.upscale2_horizontal(src.data(), a.data(), w, lines, luma));
        ASSERT_TRUE(fast_->upscale2_horizontal(src.data(), b.data(), w, lines, luma));
        ASSERT_EQ(a, b);
        ASSERT_EQ(b.back(), kCanary);
      }
    }
  }
}

// Every even width up to 100 ends the lines in every place of a 32-pixel step and its shorter
// forms; the fourth bytes and the stride padding start random and must survive.
TEST_P(VideoConverterFastForms, I420ToRgb32EveryTail) {
  for (Content content : {Content::kRandom, Content::kExtremes}) {
    for (int w = 2; w <= 100; w += 2) {
      SCOPED_TRACE(testing::Message() << "width " << w << " content " << static_cast<int>(content));
      const int h = 4, stride = 4 * w + 3;
      const std::vector<uint8_t> frame = Fill(content, w * h * 3 / 2, random_);
      const uint8_t* y = frame.data();
      std::vector<uint8_t> a = Random(stride * h), b = a;
      ASSERT_TRUE(plain_.i420_to_rgb32(y, y + w * h, y + w * h * 5 / 4, a.data(), w, h, stride));
      ASSERT_TRUE(fast_->i420_to_rgb32(y, y + w * h, y + w * h * 5 / 4, b.data(), w, h, stride));
      ASSERT_EQ(a, b);
    }
  }
}

// Saturation of every length up to 100 bytes and every percent's extremes.
TEST_P(VideoConverterFastForms, SaturateEveryTail) {
  for (Content content : {Content::kRandom, Content::kExtremes}) {
    for (int length = 1; length <= 100; ++length) {
      for (int percent : {-20, 0, 1, 99, 101, 199, 200, 201}) {
        SCOPED_TRACE(testing::Message() << "length " << length << " percent " << percent);
        std::vector<uint8_t> a = Fill(content, length, random_), b = a;
        ASSERT_TRUE(plain_.saturate(a.data(), length, 1, percent));
        ASSERT_TRUE(fast_->saturate(b.data(), length, 1, percent));
        ASSERT_EQ(a, b);
      }
    }
  }
}

// The quantiser: line lengths that end inside a group, every level (clamped), and its carries
// going on from call to call; a carry it could not have left itself is still clamped alike.
TEST_P(VideoConverterFastForms, QuantiserAndItsCarries) {
  for (Content content : {Content::kRandom, Content::kExtremes}) {
    for (int bytes_per_line : {1, 7, 8, 9, 36, 100, 640}) {
      for (int level : {-1, 0, 1, 2, 3}) {
        SCOPED_TRACE(testing::Message() << "line " << bytes_per_line << " level " << level
                                        << " content " << static_cast<int>(content));
        QuantiserCarry carry_a = kQuantiserCarryStart, carry_b = kQuantiserCarryStart;
        for (int call = 0; call < 3; ++call) {
          std::vector<uint8_t> a = Fill(content, bytes_per_line * 5, random_), b = a;
          ASSERT_TRUE(plain_.quantise_luma(a.data(), bytes_per_line, 5, level, carry_a));
          ASSERT_TRUE(fast_->quantise_luma(b.data(), bytes_per_line, 5, level, carry_b));
          ASSERT_EQ(a, b);
          ASSERT_EQ(carry_a, carry_b);
        }
      }
    }
  }
  QuantiserCarry carry_a = {300, -4, 0, 255, 1, 2, 3, 1000}, carry_b = carry_a;
  std::vector<uint8_t> a = Random(64), b = a;
  ASSERT_TRUE(plain_.quantise_luma(a.data(), 16, 4, 2, carry_a));
  ASSERT_TRUE(fast_->quantise_luma(b.data(), 16, 4, 2, carry_b));
  EXPECT_EQ(a, b);
  EXPECT_EQ(carry_a, carry_b);
  EXPECT_FALSE(fast_->quantise_luma(nullptr, 16, 4, 2, carry_b));
  EXPECT_FALSE(fast_->quantise_luma(b.data(), 0, 4, 2, carry_b));
}

std::string TableName(const ::testing::TestParamInfo<int>& info) {
  static const char* const kNames[] = {"Default", "Sse2", "Avx2"};
  return kNames[info.param];
}

INSTANTIATE_TEST_SUITE_P(Tables, VideoConverterFastForms, ::testing::Values(0, 1, 2), TableName);

}  // namespace
}  // namespace morvelta
