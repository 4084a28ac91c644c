// The receiver's decoder: which streams it opens, its input area, and the -1 answers that make
// the receiver ask for a key frame.
#include "engine/media/video/codec/video_decoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "engine/media/video/codec/bitmap_header_fields.h"
#include "tests/engine/media/video/codec/test_pictures.h"

namespace morvelta {
namespace {

using test::I420Header;

TEST(VideoDecoderOpen, OpensOnlyBoundedSizes) {
  struct Case {
    const char* name;
    int32_t width;
    int32_t height;
    uint32_t fourcc;
    int expected;
  };
  const Case cases[] = {
      {"176x144", 176, 144, kFourCcXc02, 0},
      {"1024x1024", 1024, 1024, kFourCcXc02, 0},
      {"170x128", 170, 128, kFourCcXc02, -1},
      // A peer's huge size is refused before anything is allocated for it.
      {"60000x60000", 60000, 60000, kFourCcXc02, -1},
      {"1040x1040", 1040, 1040, kFourCcXc02, -1},
      {"zero", 0, 0, kFourCcXc02, -1},
      {"xc00", 320, 240, kFourCcXc00, 0},
      // The codec would take it as "xcj0", which is not what the stream carries.
      {"other fourcc", 320, 240, MakeFourCc('a', 'b', 'c', 'd'), -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VideoDecoder decoder;
    EXPECT_EQ(decoder.Open(I420Header(c.width, c.height), c.fourcc), c.expected);
    EXPECT_EQ(decoder.is_open(), c.expected == 0);
    if (c.expected == 0) {
      EXPECT_EQ(decoder.input().size(), static_cast<size_t>(c.width) * c.height * 6);
      EXPECT_EQ(decoder.OutputBytes(), static_cast<size_t>(c.width) * c.height * 3 / 2);
    } else {
      EXPECT_TRUE(decoder.input().empty());
    }
  }
  VideoDecoder decoder;
  EXPECT_EQ(decoder.Open(std::vector<uint8_t>(39), kFourCcXc02), -1);
}

// Frames of 320x240 from an encoder of the same size: key at 0 and at kKeyIndex.
class VideoDecoderStream : public testing::Test {
 protected:
  static constexpr int kWidth = 320;
  static constexpr int kHeight = 240;
  static constexpr int kFrames = 8;
  static constexpr int kKeyIndex = 6;

  void SetUp() override {
    frames_ = Encode(kWidth, kHeight, kFrames);
    ASSERT_EQ(frames_.size(), static_cast<size_t>(kFrames));
    ASSERT_EQ(decoder_.Open(I420Header(kWidth, kHeight), kFourCcXc02), 0);
  }

  std::vector<std::vector<uint8_t>> Encode(int32_t width, int32_t height, int count) {
    VideoCodec codec(kFourCcXc02);
    std::vector<uint8_t> header(kOutputHeaderBytes);
    std::vector<uint8_t> output(static_cast<size_t>(width) * height * 6);
    const auto input_header = I420Header(width, height);
    std::vector<std::vector<uint8_t>> frames;
    if (codec.GetOutputFormat(input_header, header) != 0 ||
        codec.EncoderOpen(input_header, header, 10000000) != 0) {
      return frames;
    }
    for (int i = 0; i < count; ++i) {
      const auto picture = test::MovingPicture(width, height, i);
      if (width == kWidth) sources_.push_back(picture);
      CompressRecord record;
      record.flags = i == kKeyIndex ? kCompressKeyFrame : 0;
      record.output_header = header;
      record.output = output;
      record.input_header = input_header;
      record.input = picture;
      if (codec.Encode(record) != 0) return {};
      frames.emplace_back(output.begin(), output.begin() + bitmap_header::ImageSize(header));
    }
    return frames;
  }

  // As the receiver does: the frame is assembled into the input area, then decoded.
  int Decode(const std::vector<uint8_t>& frame) {
    std::copy(frame.begin(), frame.end(), decoder_.input().begin());
    return decoder_.Decode(frame.size(), picture_, test::FrameKind(frame) == 0);
  }

  VideoDecoder decoder_;
  std::vector<std::vector<uint8_t>> frames_;
  std::vector<std::vector<uint8_t>> sources_;
  std::vector<uint8_t> picture_ = std::vector<uint8_t>(kWidth * kHeight * 3 / 2);
};

TEST_F(VideoDecoderStream, KeyFrameDecodesToTheNegotiatedSize) {
  for (int i = 0; i < kFrames; ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(Decode(frames_[i]), 0);
    EXPECT_GE(test::Psnr(sources_[i], picture_), 30.0);
  }
}

TEST_F(VideoDecoderStream, FailureAnswersMinusOneUntilTheNextKey) {
  ASSERT_EQ(Decode(frames_[0]), 0);
  // Another size from the peer: refused, then predicted frames too.
  const auto other = Encode(176, 144, 1);
  ASSERT_EQ(other.size(), 1u);
  EXPECT_EQ(Decode(other[0]), -1);
  for (int i = 1; i < kKeyIndex; ++i) EXPECT_EQ(Decode(frames_[i]), -1) << i;
  EXPECT_EQ(Decode(frames_[kKeyIndex]), 0);
  EXPECT_EQ(Decode(frames_[kKeyIndex + 1]), 0);
}

TEST_F(VideoDecoderStream, RefusesAFrameLongerThanTheInputArea) {
  EXPECT_EQ(decoder_.Decode(decoder_.input().size() + 1, picture_, true), -1);
  std::vector<uint8_t> small_picture(picture_.size() - 1);
  std::copy(frames_[0].begin(), frames_[0].end(), decoder_.input().begin());
  EXPECT_EQ(decoder_.Decode(frames_[0].size(), small_picture, true), -1);
  EXPECT_EQ(Decode(frames_[0]), 0);
}

TEST_F(VideoDecoderStream, CloseAndReopen) {
  decoder_.Close();
  EXPECT_FALSE(decoder_.is_open());
  EXPECT_TRUE(decoder_.input().empty());
  EXPECT_EQ(decoder_.Decode(0, picture_, true), -1);
  decoder_.Close();
  ASSERT_EQ(decoder_.Open(I420Header(kWidth, kHeight), kFourCcXc02), 0);
  // Reopening over an open decoder closes the old one first.
  ASSERT_EQ(decoder_.Open(I420Header(kWidth, kHeight), kFourCcXc02), 0);
  EXPECT_EQ(Decode(frames_[0]), 0);
}

}  // namespace
}  // namespace morvelta
