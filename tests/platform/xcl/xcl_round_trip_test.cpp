// Encodes and decodes runs of synthetic pictures through the library as the engine does: the
// rate value changes mid-run, some frames are forced key frames, and every frame must decode.
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <vector>

#include "platform/xcl/xcl.h"
#include "tests/platform/xcl/synthetic_video.h"
#include "tests/platform/xcl/test_codec.h"

namespace kx::xcl::test {
namespace {

constexpr int kWidth = 320;
constexpr int kHeight = 240;
constexpr int kFramesPerPhase = 50;
// Each step goes the opposite way to the one before (up, down, up, down, up), so the encoder has
// to follow both rises and drops. The budget below treats these values as kilobits per second.
constexpr std::uint32_t kPhaseRates[] = {100, 300, 60, 200, 150, 400};
constexpr int kPhaseCount = sizeof(kPhaseRates) / sizeof(kPhaseRates[0]);
// Frame numbers over the whole run, not within a phase: 75 is frame 25 of phase 1. 230 and 231 are
// neighbours, so a key frame directly after a key frame is covered too.
const std::set<int> kForcedKeys = {75, 140, 230, 231};
constexpr double kMinPsnrDb = 30.0;
constexpr double kRateTolerance = 0.25;
// Only turns a rate into a byte budget per frame; nothing here runs in real time.
constexpr int kVirtualFps = 7;

TEST(XclRoundTrip, FollowsTheRateValueAndDecodesEveryFrame) {
  SyntheticVideo video(kWidth, kHeight, 7);
  TestCodec encoder;
  // No key interval, so a key frame that was not forced is an error in this test.
  encoder.SetUpEncoder(kWidth, kHeight, kNeverKey);
  ASSERT_EQ(XCcodecInit(&encoder.ctx), XC_OK);
  TestCodec decoder;
  decoder.SetUpDecoder(kWidth, kHeight, XC_PIXEL_I420);
  ASSERT_EQ(XCcodecInit(&decoder.ctx), XC_OK);

  std::vector<std::uint8_t> frame;
  std::vector<std::uint8_t> picture(video.FrameBytes());
  double worst_psnr = 99;
  for (int phase = 0; phase < kPhaseCount; ++phase) {
    SCOPED_TRACE(testing::Message() << "phase " << phase << " rate " << kPhaseRates[phase]);
    // Changes the rate on the live encoder without a new XCcodecInit. The first frames of phases 1
    // to 5 are not forced, so the key flag check below also shows that a rate change alone causes
    // no key frame.
    ASSERT_EQ(encoder.SetRate(kPhaseRates[phase]), XC_OK);
    std::size_t phase_bytes = 0;
    for (int i = 0; i < kFramesPerPhase; ++i) {
      const int index = phase * kFramesPerPhase + i;
      SCOPED_TRACE(testing::Message() << "frame " << index);
      const auto source = video.Frame(index);
      // Frame 0 counts as forced because the decoder has no earlier picture to build on.
      const bool force = index == 0 || kForcedKeys.count(index) != 0;
      ASSERT_EQ(encoder.Compress(source, force, frame), XC_OK);
      EXPECT_EQ(encoder.ctx.error_flag, 0);
      phase_bytes += frame.size();
      if (force) {
        EXPECT_EQ(encoder.ctx.key_flag, 1);
      }
      // The kind bits and the key flag tell the same story, and with no key interval only
      // forced frames are key frames.
      EXPECT_EQ(FrameKind(frame), encoder.ctx.key_flag ? XC_FRAME_KIND_INTRA : XC_FRAME_KIND_INTER);
      EXPECT_EQ(encoder.ctx.key_flag, force ? 1 : 0);
      // The codec id is 13 bits, low byte first: all of byte 0, then the low five bits of byte 1.
      // The mask drops the upper three bits of byte 1, which are not part of the id.
      EXPECT_EQ(frame[0] | ((frame[1] & 0x1F) << 8), XC_CODEC_ID_VP8_V1);

      // Every frame is decoded, in order, because an inter frame depends on the pictures before
      // it.
      ASSERT_EQ(decoder.Decompress(frame, picture.data()), XC_OK);
      EXPECT_EQ(decoder.ctx.error_flag, 0);
      EXPECT_EQ(decoder.ctx.key_flag, encoder.ctx.key_flag);
      const double psnr = Psnr(source, picture);
      EXPECT_GE(psnr, kMinPsnrDb);
      worst_psnr = std::min(worst_psnr, psnr);
    }
    // Kilobits per second to bytes per frame: rate 100 gives 100 * 1000 / 7 / 8, about 1786 bytes,
    // so a mean from about 1339 to 2232 passes. Only the phase mean is held to this; single
    // frames, key frames above all, may differ more.
    const double budget_bytes = kPhaseRates[phase] * 1000.0 / kVirtualFps / 8;
    const double mean_bytes = static_cast<double>(phase_bytes) / kFramesPerPhase;
    EXPECT_NEAR(mean_bytes, budget_bytes, budget_bytes * kRateTolerance);
    std::printf("phase %d rate %u: mean %.0f bytes, budget %.0f\n", phase, kPhaseRates[phase],
                mean_bytes, budget_bytes);
  }
  std::printf("worst PSNR %.2f dB\n", worst_psnr);
}

TEST(XclRoundTrip, LowRateProfilePlacesAKeyFrameEveryThirtyFrames) {
  constexpr int kKeyInterval = 30;
  constexpr int kFrames = 95;
  SyntheticVideo video(kWidth, kHeight, 11);
  TestCodec encoder;
  encoder.SetUpEncoder(kWidth, kHeight, kKeyInterval);
  ASSERT_EQ(XCcodecInit(&encoder.ctx), XC_OK);
  ASSERT_EQ(encoder.SetRate(60), XC_OK);

  std::vector<std::uint8_t> frame;
  std::vector<int> keys;
  for (int index = 0; index < kFrames; ++index) {
    ASSERT_EQ(encoder.Compress(video.Frame(index), false, frame), XC_OK);
    EXPECT_EQ(FrameKind(frame), encoder.ctx.key_flag ? XC_FRAME_KIND_INTRA : XC_FRAME_KIND_INTER);
    if (encoder.ctx.key_flag) keys.push_back(index);
  }
  ASSERT_FALSE(keys.empty());
  EXPECT_EQ(keys.front(), 0);
  // An upper limit only: the encoder may place key frames closer together than the interval.
  for (std::size_t i = 1; i < keys.size(); ++i) EXPECT_LE(keys[i] - keys[i - 1], kKeyInterval);
  EXPECT_GE(kFrames - 1 - keys.back(), 0);
  // The last frame is 94, so the last key frame must be 65 or later. Without this check, keys that
  // stopped early would still pass the gap check above.
  EXPECT_LT(kFrames - 1 - keys.back(), kKeyInterval);
  // Rounds up: (95 + 29) / 30 is 4, which matches keys at 0, 30, 60 and 90.
  EXPECT_GE(keys.size(), static_cast<std::size_t>((kFrames + kKeyInterval - 1) / kKeyInterval));
}

}  // namespace
}  // namespace kx::xcl::test
