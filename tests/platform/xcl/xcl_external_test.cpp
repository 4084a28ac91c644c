// Checks the library's VP8 output with tools no one here wrote: ffprobe must count every frame
// and find the key frames where the library reported them, and ffmpeg's own VP8 decoder must
// give the pictures back within the quality bound, byte-equal to what the library decodes.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "platform/xcl/xcl.h"
#include "tests/platform/xcl/ffprobe_frames.h"
#include "tests/platform/xcl/ivf_writer.h"
#include "tests/platform/xcl/synthetic_video.h"
#include "tests/platform/xcl/test_codec.h"
#include "tests/support/run_command.h"

namespace kx::xcl::test {
namespace {

constexpr int kWidth = 320;
constexpr int kHeight = 240;
constexpr int kFrames = 60;
constexpr int kFps = 15;
const std::set<int> kForcedKeys = {0, 17, 40};

// Runs a shell command and collects its standard output; false when it failed.
bool RunCommand(const std::string& command, std::string& output) {
  kx::testing::CommandResult result = kx::testing::RunShell(command);
  output = std::move(result.output);
  return result.exit_code == 0;
}

class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "xcl_ivf_XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

TEST(XclExternal, FfprobeAndFfmpegReadTheStream) {
  // Missing tools fail the test: this check must not quietly disappear.
  ASSERT_TRUE(HaveProgram("ffprobe")) << "ffprobe is not installed";
  ASSERT_TRUE(HaveProgram("ffmpeg")) << "ffmpeg is not installed";
  TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  const std::string ivf = (dir.path() / "run.ivf").string();
  const std::string yuv = (dir.path() / "run.yuv").string();

  SyntheticVideo video(kWidth, kHeight, 13);
  TestCodec encoder;
  encoder.SetUpEncoder(kWidth, kHeight, kNeverKey);
  ASSERT_EQ(XCcodecInit(&encoder.ctx), XC_OK);
  ASSERT_EQ(encoder.SetRate(200), XC_OK);
  TestCodec decoder;
  decoder.SetUpDecoder(kWidth, kHeight, XC_PIXEL_I420);
  ASSERT_EQ(XCcodecInit(&decoder.ctx), XC_OK);

  std::vector<std::vector<std::uint8_t>> sources;
  std::vector<std::uint8_t> ours;
  std::vector<int> key_flags;
  {
    IvfWriter writer(ivf, kWidth, kHeight, kFps);
    ASSERT_TRUE(writer.ok());
    std::vector<std::uint8_t> frame;
    std::vector<std::uint8_t> picture(video.FrameBytes());
    for (int i = 0; i < kFrames; ++i) {
      sources.push_back(video.Frame(i));
      ASSERT_EQ(encoder.Compress(sources.back(), kForcedKeys.count(i) != 0, frame), XC_OK);
      key_flags.push_back(encoder.ctx.key_flag);
      writer.Add(std::span<const std::uint8_t>(frame).subspan(XC_FRAME_HEADER_BYTES));
      ASSERT_EQ(decoder.Decompress(frame, picture.data()), XC_OK);
      ours.insert(ours.end(), picture.begin(), picture.end());
    }
    ASSERT_TRUE(writer.Close());
  }
  for (int key : kForcedKeys) EXPECT_EQ(key_flags[key], 1) << key;

  std::string out;
  ASSERT_TRUE(
      RunCommand("ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                 "stream=codec_name,width,height,nb_read_frames -of csv=p=0 '" +
                     ivf + "'",
                 out))
      << out;
  EXPECT_EQ(out, "vp8,320,240," + std::to_string(kFrames) + "\n");

  const ProbedFrames probed = ProbeFrames(ivf);
  ASSERT_TRUE(probed.ran) << probed.output;
  EXPECT_EQ(probed.odd_lines, std::vector<std::string>{});
  EXPECT_EQ(probed.keys, key_flags);

  ASSERT_TRUE(RunCommand("ffmpeg -v error -nostdin -y -i '" + ivf +
                             "' -f rawvideo -pix_fmt yuv420p '" + yuv + "' 2>&1",
                         out))
      << out;
  std::ifstream file(yuv, std::ios::binary);
  const std::vector<std::uint8_t> theirs((std::istreambuf_iterator<char>(file)),
                                         std::istreambuf_iterator<char>());
  const std::size_t frame_bytes = video.FrameBytes();
  ASSERT_EQ(theirs.size(), frame_bytes * kFrames);
  for (int i = 0; i < kFrames; ++i) {
    SCOPED_TRACE(i);
    const std::span<const std::uint8_t> picture(theirs.data() + i * frame_bytes, frame_bytes);
    EXPECT_GE(Psnr(sources[i], picture), 30.0);
    // VP8 decoding is exact, so two decoders must agree to the byte.
    EXPECT_EQ(
        Psnr(std::span<const std::uint8_t>(ours.data() + i * frame_bytes, frame_bytes), picture),
        99.0);
  }
}

}  // namespace
}  // namespace kx::xcl::test
