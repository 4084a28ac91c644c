// The encoder keeps its own copy of a handed frame: the source may rewrite its buffer at once
// (run under TSan too). And the codec's retry as a key frame, through the fault switch.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "engine/media/video/codec/compress_fault_switch.h"
#include "engine/media/video/codec/video_decoder.h"
#include "engine/media/video/codec/video_encoder.h"
#include "tests/engine/media/video/codec/test_pictures.h"

namespace morvelta {
namespace {

constexpr int kWidth = 320;
constexpr int kHeight = 240;
constexpr uint32_t kOutputWaitMs = 5000;

VideoFormat I420(int width, int height) {
  return VideoFormat(nullptr, VideoFormatId::kI420, height, width);
}

TEST(EncoderCopy, ASourceRewritingItsBufferDoesNotReachTheFrameBeingEncoded) {
  VideoEncoder encoder;
  ASSERT_EQ(encoder.Open(I420(kWidth, kHeight), false), 0);
  VideoDecoder decoder;
  ASSERT_EQ(decoder.Open(test::I420Header(kWidth, kHeight), kFourCcXc02), 0);
  std::vector<uint8_t> picture(decoder.OutputBytes());
  std::vector<uint8_t> source_buffer(static_cast<size_t>(kWidth) * kHeight * 3 / 2);
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    const auto frame = test::MovingPicture(kWidth, kHeight, i);
    std::copy(frame.begin(), frame.end(), source_buffer.begin());
    encoder.HandFrame(source_buffer, i == 0, 40);
    // The source's next picture lands while this one is compressed.
    std::fill(source_buffer.begin(), source_buffer.end(), static_cast<uint8_t>(i * 50));
    ASSERT_TRUE(encoder.output_event().Wait(kOutputWaitMs));
    ASSERT_TRUE(encoder.output_valid());
    const auto packet = encoder.Packet();
    const auto compressed = packet.subspan(5);
    std::copy(compressed.begin(), compressed.end(), decoder.input().begin());
    ASSERT_EQ(decoder.Decode(compressed.size(), picture, encoder.key_frame()), 0);
    EXPECT_GE(test::Psnr(frame, picture), 30.0);
  }
}

TEST(EncoderCopy, AFrameHandedToAClosedEncoderComesBackInvalidAtOnce) {
  VideoEncoder encoder;
  const std::vector<uint8_t> frame(static_cast<size_t>(kWidth) * kHeight * 3 / 2);
  encoder.HandFrame(frame, true, 0);
  ASSERT_TRUE(encoder.output_event().Wait(0));
  EXPECT_FALSE(encoder.output_valid());
  EXPECT_TRUE(encoder.Packet().empty());
}

TEST(EncoderCopy, ACompressFailureIsRetriedAsAKeyFrameAndTwoMakeNoFrame) {
  VideoEncoder encoder;
  ASSERT_EQ(encoder.Open(I420(kWidth, kHeight), false), 0);
  struct Case {
    int failures;
    bool valid;
    bool key;
  };
  const Case cases[] = {
      {0, true, true}, {0, true, false}, {1, true, true}, {2, false, false}, {0, true, true}};
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    FailNextCompressCalls(cases[i].failures);
    // After a frame that was not made the codec starts over with a key frame.
    encoder.HandFrame(test::MovingPicture(kWidth, kHeight, static_cast<int>(i)), i == 0, 40);
    ASSERT_TRUE(encoder.output_event().Wait(kOutputWaitMs));
    EXPECT_EQ(encoder.output_valid(), cases[i].valid);
    if (cases[i].valid) {
      EXPECT_EQ(encoder.key_frame(), cases[i].key);
    }
  }
  FailNextCompressCalls(0);
}

}  // namespace
}  // namespace morvelta
