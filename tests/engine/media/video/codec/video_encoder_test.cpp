// The encoder thread: frames in, packets out (key byte, interval, frame) with the key flag
// where the codec made a key frame; rate changes; the start and stop protocol.
#include "engine/media/video/codec/video_encoder.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "engine/media/video/codec/video_decoder.h"
#include "tests/engine/media/video/codec/test_pictures.h"

namespace morvelta {
namespace {

constexpr int32_t kWidth = 320;
constexpr int32_t kHeight = 240;
// A real thread wakes up for each frame; this only bounds a hang.
constexpr uint32_t kOutputWaitMs = 10000;

VideoFormat I420Format(int32_t width, int32_t height) {
  return VideoFormat(nullptr, VideoFormatId::kI420, height, width);
}

uint32_t ReadLe32(std::span<const uint8_t> bytes) {
  return bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

struct Output {
  bool valid;
  bool key;
  std::vector<uint8_t> packet;
};

// Hands one frame over and waits for its packet, as the send thread does.
Output EncodeOne(VideoEncoder& encoder, const std::vector<uint8_t>& frame, bool key,
                 uint32_t interval_ms) {
  encoder.HandFrame(frame, key, interval_ms);
  if (!encoder.output_event().Wait(kOutputWaitMs)) return {false, false, {}};
  const auto packet = encoder.Packet();
  return {encoder.output_valid(), encoder.key_frame(), {packet.begin(), packet.end()}};
}

TEST(VideoEncoderThread, FramesInPacketsOutWithKeysWhereMade) {
  VideoEncoder encoder;
  ASSERT_EQ(encoder.Open(I420Format(kWidth, kHeight), false), 0);
  EXPECT_TRUE(encoder.has_thread());
  EXPECT_EQ(encoder.codec()->context().key_interval, 10000000);
  EXPECT_EQ(encoder.rate(), 100u);

  VideoDecoder decoder;
  ASSERT_EQ(decoder.Open(test::I420Header(kWidth, kHeight), kFourCcXc02), 0);
  std::vector<uint8_t> picture(decoder.OutputBytes());
  const std::set<int> forced = {5, 6};
  for (int i = 0; i < 10; ++i) {
    SCOPED_TRACE(i);
    const auto frame = test::MovingPicture(kWidth, kHeight, i);
    const uint32_t interval = 40 + i;
    const Output out = EncodeOne(encoder, frame, forced.count(i) != 0, interval);
    ASSERT_TRUE(out.valid);
    const bool want_key = i == 0 || forced.count(i) != 0;
    EXPECT_EQ(out.key, want_key);
    ASSERT_GT(out.packet.size(), 7u);
    EXPECT_EQ(out.packet[0], want_key ? 1 : 0);
    EXPECT_EQ(ReadLe32(std::span<const uint8_t>(out.packet).subspan(1)), interval);
    const std::span<const uint8_t> compressed = std::span<const uint8_t>(out.packet).subspan(5);
    EXPECT_EQ(test::FrameKind(compressed), want_key ? 0 : 1);

    std::copy(compressed.begin(), compressed.end(), decoder.input().begin());
    ASSERT_EQ(decoder.Decode(compressed.size(), picture, out.key), 0);
    EXPECT_GE(test::Psnr(frame, picture), 30.0);
  }
}

TEST(VideoEncoderThread, LowRateProfilePlacesAKeyEvery30Frames) {
  VideoEncoder encoder;
  ASSERT_EQ(encoder.Open(I420Format(176, 144), true), 0);
  EXPECT_EQ(encoder.codec()->context().key_interval, 30);
  std::vector<int> keys;
  for (int i = 0; i < 65; ++i) {
    const Output out = EncodeOne(encoder, test::MovingPicture(176, 144, i), false, 100);
    ASSERT_TRUE(out.valid) << i;
    if (out.key) keys.push_back(i);
  }
  ASSERT_GE(keys.size(), 3u);
  EXPECT_EQ(keys[0], 0);
  for (size_t i = 1; i < keys.size(); ++i) EXPECT_LE(keys[i] - keys[i - 1], 30);
}

TEST(VideoEncoderThread, RateChangeReachesTheCodec) {
  VideoEncoder encoder;
  EXPECT_EQ(encoder.SetRate(300), 100u);  // not open: the kept value
  ASSERT_EQ(encoder.Open(I420Format(kWidth, kHeight), false), 0);

  const auto mean_bytes = [&](uint32_t rate, int first) {
    EXPECT_EQ(encoder.SetRate(rate), rate);
    size_t bytes = 0;
    constexpr int kFrames = 30;
    for (int i = first; i < first + kFrames; ++i) {
      const Output out = EncodeOne(encoder, test::MovingPicture(kWidth, kHeight, i), false, 100);
      EXPECT_TRUE(out.valid);
      bytes += out.packet.size();
    }
    return static_cast<double>(bytes) / kFrames;
  };
  const double low = mean_bytes(40, 0);
  const double high = mean_bytes(400, 30);
  // m is a budget of m·1000/7 bits a frame.
  EXPECT_GT(high, 3 * low);
  EXPECT_NEAR(high, 400 * 1000 / 7 / 8.0, 400 * 1000 / 7 / 8.0 * 0.4);

  // A value the codec refuses leaves the current one.
  EXPECT_EQ(encoder.SetRate(0), 400u);
  uint8_t block[16] = {};
  ASSERT_EQ(const_cast<VideoCodec*>(encoder.codec())->GetRateBlock(block), 0);
  EXPECT_EQ(ReadLe32(block), 400u);
}

TEST(VideoEncoderThread, RefusedInputMakesTheOutputInvalid) {
  VideoEncoder encoder;
  ASSERT_EQ(encoder.Open(I420Format(kWidth, kHeight), false), 0);
  const std::vector<uint8_t> short_frame(100);
  const Output bad = EncodeOne(encoder, short_frame, false, 10);
  EXPECT_FALSE(bad.valid);
  EXPECT_TRUE(bad.packet.empty());
  // The sender then forces a key frame; the thread goes on.
  const Output good = EncodeOne(encoder, test::MovingPicture(kWidth, kHeight, 0), true, 10);
  EXPECT_TRUE(good.valid);
  EXPECT_TRUE(good.key);
}

TEST(VideoEncoderThread, OpenRefusesOversizeFrames) {
  VideoEncoder encoder;
  EXPECT_EQ(encoder.Open(I420Format(1040, 480), false), -1);
  EXPECT_EQ(encoder.Open(I420Format(320, 0), false), -1);
  EXPECT_FALSE(encoder.has_thread());
  EXPECT_EQ(encoder.codec(), nullptr);
  EXPECT_TRUE(encoder.Packet().empty());
}

TEST(VideoEncoderThread, StopsCleanlyInAnyOrder) {
  VideoEncoder encoder;
  encoder.Stop();  // nothing open

  ASSERT_EQ(encoder.Open(I420Format(kWidth, kHeight), false), 0);
  encoder.StopAndJoin();  // the thread only; the codec stays until Stop
  EXPECT_FALSE(encoder.has_thread());
  EXPECT_NE(encoder.codec(), nullptr);
  encoder.Stop();
  EXPECT_EQ(encoder.codec(), nullptr);
  encoder.Stop();

  // Open over an open encoder restarts it; a frame handed just before Stop does not hang it.
  ASSERT_EQ(encoder.Open(I420Format(kWidth, kHeight), false), 0);
  ASSERT_EQ(encoder.Open(I420Format(176, 144), true), 0);
  const auto frame = test::MovingPicture(176, 144, 0);
  encoder.HandFrame(frame, false, 0);
  encoder.Stop();
  EXPECT_FALSE(encoder.has_thread());

  // The destructor stops a running thread.
  auto running = std::make_unique<VideoEncoder>();
  ASSERT_EQ(running->Open(I420Format(kWidth, kHeight), false), 0);
  running.reset();
}

}  // namespace
}  // namespace morvelta
