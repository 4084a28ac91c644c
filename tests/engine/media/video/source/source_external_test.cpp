// A frame of ffmpeg's test pattern pushed as a bitmap and cut to 160x120 I420, against ffmpeg's
// own centre crop of the same frame, plane by plane.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/engine/media/video/render/ffmpeg_files.h"
#include "tests/engine/media/video/source/source_fixture.h"

namespace morvelta::testing {
namespace {

constexpr double kMinPsnrDb = 35.0;

using SourceExternalTest = SourceTest;

TEST_F(SourceExternalTest, PushedBitmapCutsLikeFfmpegsCrop) {
  ASSERT_TRUE(FfmpegFolder::HaveFfmpeg()) << "ffmpeg is not installed";
  FfmpegFolder folder;
  ASSERT_TRUE(folder.valid());
  ASSERT_TRUE(
      folder.Run("-f lavfi -i testsrc=size=320x240:rate=1 -frames:v 1 -pix_fmt bgr24 "
                 "-f rawvideo frame.bgr"));
  ASSERT_TRUE(
      folder.Run("-f rawvideo -pix_fmt bgr24 -s 320x240 -i frame.bgr "
                 "-vf crop=160:120,format=yuv420p -f rawvideo crop.yuv"));
  const std::vector<uint8_t> bgr = folder.Read("frame.bgr");
  const std::vector<uint8_t> crop = folder.Read("crop.yuv");
  ASSERT_EQ(bgr.size(), 320u * 240 * 3);
  ASSERT_EQ(crop.size(), 160u * 120 * 3 / 2);

  ASSERT_EQ(OpenPushed(160, 120, nullptr), 0);
  ASSERT_EQ(SetFormat(RgbHeader(320, 240, 24), 1000), kNodeDone);
  // A bitmap has its bottom line first.
  ASSERT_EQ(Push(ReverseLines(bgr, 320 * 3)), kNodeDone);
  const uint8_t* frame = pushed_->GetFrame(nullptr);
  ASSERT_NE(frame, nullptr);
  const std::vector<uint8_t> ours(frame, frame + crop.size());

  struct Plane {
    const char* name;
    size_t first, count;
  };
  const size_t luma = 160 * 120;
  for (const Plane& plane :
       {Plane{"Y", 0, luma}, Plane{"U", luma, luma / 4}, Plane{"V", luma + luma / 4, luma / 4}}) {
    const double psnr = Psnr(ours, crop, plane.first, 1, plane.count);
    RecordProperty(std::string("psnr_db_") + plane.name, std::to_string(psnr));
    EXPECT_GE(psnr, kMinPsnrDb) << plane.name;
  }
  // The measure tells a cut eight pixels to the side apart.
  std::vector<uint8_t> shifted(ours.size());
  for (size_t i = 0; i < luma; ++i) shifted[i] = ours[i - i % 160 + (i % 160 + 8) % 160];
  EXPECT_LT(Psnr(shifted, crop, 0, 1, luma), 25.0);
}

}  // namespace
}  // namespace morvelta::testing
