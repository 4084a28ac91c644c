// The renderer's picture of ffmpeg's test pattern against ffmpeg's own conversion of the same
// frame to 32-bit BGRA: a swapped plane, a wrong line order or a shifted line falls far below
// the bound; the luma quantiser costs a little.
#include <gtest/gtest.h>

#include <vector>

#include "tests/engine/media/video/render/ffmpeg_files.h"
#include "tests/engine/media/video/render/renderer_fixture.h"

namespace morvelta::testing {
namespace {

constexpr double kMinPsnrDb = 35.0;

// PSNR of the blue, green and red bytes of two BGRX pictures.
double ColourPsnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  std::vector<uint8_t> a3, b3;
  for (size_t i = 0; i + 3 < a.size() && i + 3 < b.size(); i += 4) {
    a3.insert(a3.end(), a.begin() + i, a.begin() + i + 3);
    b3.insert(b3.end(), b.begin() + i, b.begin() + i + 3);
  }
  return Psnr(a3, b3);
}

TEST_F(RendererTest, DrawsFfmpegsTestPatternAsFfmpegConvertsIt) {
  // A missing tool fails the test: this check must not quietly disappear.
  ASSERT_TRUE(FfmpegFolder::HaveFfmpeg()) << "ffmpeg is not installed";
  FfmpegFolder folder;
  ASSERT_TRUE(folder.valid());
  ASSERT_TRUE(
      folder.Run("-f lavfi -i testsrc=size=320x240:rate=1 -frames:v 1 -pix_fmt yuv420p "
                 "-f rawvideo frame.yuv"));
  ASSERT_TRUE(
      folder.Run("-f rawvideo -pix_fmt yuv420p -s 320x240 -i frame.yuv -pix_fmt bgra "
                 "-f rawvideo frame.bgra"));
  const std::vector<uint8_t> yuv = folder.Read("frame.yuv");
  const std::vector<uint8_t> bgra = folder.Read("frame.bgra");
  ASSERT_EQ(yuv.size(), static_cast<size_t>(kWidth * kHeight * 3 / 2));
  ASSERT_EQ(bgra.size(), static_cast<size_t>(kWidth * kHeight * 4));

  frame_ = yuv;
  RecordingWindow window(kWidth, kHeight);
  ASSERT_EQ(Init(window.window()), 0);
  ASSERT_EQ(DrawFrame(window.window()), 0);
  const std::vector<uint8_t> presented = window.last().pixels;
  // ffmpeg's picture has its top line first, the presented one its bottom line.
  const std::vector<uint8_t> expected = ReverseLines(bgra, kWidth * 4);
  const double psnr = ColourPsnr(presented, expected);
  RecordProperty("psnr_db", std::to_string(psnr));
  EXPECT_GE(psnr, kMinPsnrDb);
  // The measure tells a wrong line order apart.
  EXPECT_LT(ColourPsnr(presented, bgra), 20.0);
}

}  // namespace
}  // namespace morvelta::testing
