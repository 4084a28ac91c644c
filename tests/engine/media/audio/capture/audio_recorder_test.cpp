// The recorder on the virtual backend: what it refuses, how many blocks it keeps, and what
// each block goes through before the encoder.

#include "engine/media/audio/capture/audio_recorder.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "engine/media/audio/codec/g7231_encoder.h"
#include "engine/media/audio/codec/gsm_encoder.h"
#include "engine/media/audio/codec/pcm_format.h"
#include "tests/engine/media/audio/capture/capture_fixture.h"

namespace morvelta::test {
namespace {

constexpr int kBlockMs = 120;

class AudioRecorderTest : public VirtualAudioTest {
 protected:
  int ReadOne(AudioRecorder& recorder) {
    std::array<uint8_t, 4096> out{};
    return recorder.Read(out);
  }
};

TEST_F(AudioRecorderTest, RefusesFormatsItCannotBoundAndChangesNothing) {
  struct Case {
    const char* name;
    MediaFormat format;
  };
  const uint32_t above_gsm = AudioBlockBytes(8000, kAudioTagGsm610, kMaxAudioBlockMs) + 640;
  const uint32_t above_g7231 = AudioBlockBytes(22050, kAudioTagG7231, kMaxAudioBlockMs) + 480;
  const Case cases[] = {
      {"16000 Hz", AudioFormat(16000, kAudioTagGsm610, 1920)},
      {"tag 0", AudioFormat(8000, 0, 1920)},
      {"A-law", AudioFormat(8000, kAudioTagALaw, 960)},
      {"tag 50", AudioFormat(8000, 50, 1920)},
      {"GSM 0 bytes", AudioFormat(8000, kAudioTagGsm610, 0)},
      {"GSM 2 bytes", AudioFormat(8000, kAudioTagGsm610, 2)},
      {"GSM 639 bytes", AudioFormat(8000, kAudioTagGsm610, 639)},
      {"GSM 641 bytes", AudioFormat(8000, kAudioTagGsm610, 641)},
      {"GSM 1760 bytes", AudioFormat(8000, kAudioTagGsm610, 1760)},
      {"G.723.1 479 bytes", AudioFormat(8000, kAudioTagG7231, 479)},
      {"G.723.1 1000 bytes", AudioFormat(8000, kAudioTagG7231, 1000)},
      {"GSM a frame above 360 ms", AudioFormat(8000, kAudioTagGsm610, above_gsm)},
      {"G.723.1 a frame above 360 ms", AudioFormat(22050, kAudioTagG7231, above_g7231)},
      {"2^31 bytes", AudioFormat(8000, kAudioTagGsm610, 0x80000000u)},
  };
  AudioRecorder closed(backend_, echo_);
  AudioRecorder open(backend_, echo_);
  const MediaFormat usual = AudioFormat(8000, kAudioTagGsm610, 1920);
  ASSERT_TRUE(open.Open(kx::kDefaultAudioDevice, &usual));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(closed.Open(0, &c.format));
    EXPECT_FALSE(closed.opened());
    EXPECT_FALSE(open.Open(0, &c.format));
    EXPECT_TRUE(open.opened());
    EXPECT_EQ(open.block_count(), 33);
  }
  EXPECT_FALSE(closed.Open(0, nullptr));
  EXPECT_EQ(backend_.OpenHandles(), 1);
  EXPECT_EQ(ReadOne(closed), 0);
}

TEST_F(AudioRecorderTest, KeepsFourSecondsOfBlocks) {
  struct Case {
    MediaFormat format;
    int blocks;
  };
  const Case cases[] = {
      {AudioFormat(8000, kAudioTagGsm610, 1920), 33},
      {AudioFormat(8000, kAudioTagG7231, 480), 133},
      {AudioFormat(22050, kAudioTagGsm610, 5120), 34},
      {AudioFormat(11025, kAudioTagG7231, 2400), 36},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format.audio_block_bytes);
    AudioRecorder recorder(backend_, echo_);
    ASSERT_TRUE(recorder.Open(0, &c.format));
    EXPECT_EQ(recorder.block_count(), c.blocks);
    EXPECT_EQ(recorder.frame_bytes(), static_cast<int>(c.format.audio_block_bytes));
  }
  EXPECT_EQ(backend_.OpenHandles(), 0);
}

TEST_F(AudioRecorderTest, TheEchoControlSeesEveryBlockBeforeTheEncoderWithItsCaptureTime) {
  AudioRecorder recorder(backend_, echo_);
  const MediaFormat format = AudioFormat(8000, kAudioTagGsm610, 1920);
  ASSERT_TRUE(recorder.Open(0, &format));
  ASSERT_EQ(echo_.opens().size(), 1u);
  EXPECT_EQ(echo_.opens()[0], (std::pair<int32_t, int32_t>{960, 120}));
  echo_.set_silence_near(true);
  ASSERT_TRUE(recorder.Start());
  const int64_t start = clock_.Now().count();
  // The send thread reads late, in a burst: the times must still be each block's own.
  Advance(4 * kBlockMs + 70);
  GsmEncoder reference;
  ASSERT_EQ(reference.Open(PcmFormat{}), 0);
  const std::vector<uint8_t> silence(1920, 0);
  for (int k = 0; k < 4; ++k) {
    std::array<uint8_t, 4096> out{};
    const int encoded = recorder.Read(out);
    ASSERT_EQ(encoded, 195) << k;
    std::array<uint8_t, 4096> expected{};
    ASSERT_EQ(reference.Convert(silence, expected), 195);
    // The encoder got the block as the echo control left it.
    EXPECT_TRUE(std::equal(out.begin(), out.begin() + 195, expected.begin())) << k;
  }
  EXPECT_EQ(ReadOne(recorder), 0);
  const std::vector<SpyEchoControl::Block> near = echo_.near();
  ASSERT_EQ(near.size(), 4u);
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(near[k].time, start + (k + 1) * kBlockMs - 1) << k;
    ASSERT_EQ(near[k].samples.size(), 960u);
    // What the microphone heard, at full gain.
    std::vector<int16_t> heard(960);
    Sine(static_cast<double>(start + k * kBlockMs), 0.125, heard);
    EXPECT_EQ(near[k].samples, heard) << k;
  }
  recorder.Close();
  EXPECT_EQ(echo_.closes(), 1);
}

// Blocks the sender drops never reach the encoder: the first block encoded after them is
// coded as by a fresh encoder, so that a peer's decoder that starts with it agrees with the
// encoder's state (G.723.1's predictor does not recover from a later start on a steady tone).
TEST_F(AudioRecorderTest, SkippedBlocksGoBackToTheDeviceWithoutTheEncoder) {
  AudioRecorder recorder(backend_, echo_);
  const MediaFormat format = AudioFormat(8000, kAudioTagG7231, 1920);
  ASSERT_TRUE(recorder.Open(0, &format));
  EXPECT_FALSE(recorder.Skip());
  ASSERT_TRUE(recorder.Start());
  const int64_t start = clock_.Now().count();
  const uint64_t added = backend_.BlocksAccepted();
  Advance(3 * kBlockMs);
  EXPECT_TRUE(recorder.Skip());
  EXPECT_TRUE(recorder.Skip());
  EXPECT_EQ(backend_.BlocksAccepted(), added + 2);
  std::array<uint8_t, 4096> out{};
  ASSERT_EQ(recorder.Read(out), 96);
  EXPECT_FALSE(recorder.Skip());

  std::vector<int16_t> third(960);
  Sine(static_cast<double>(start + 2 * kBlockMs), 0.125, third);
  std::vector<uint8_t> pcm(1920);
  std::memcpy(pcm.data(), third.data(), pcm.size());
  G7231Encoder fresh;
  ASSERT_EQ(fresh.Open(PcmFormat{}), 0);
  std::array<uint8_t, 4096> expected{};
  ASSERT_EQ(fresh.Convert(pcm, expected), 96);
  EXPECT_TRUE(std::equal(out.begin(), out.begin() + 96, expected.begin()));
  // The echo control still saw every block.
  EXPECT_EQ(echo_.near().size(), 3u);
}

TEST_F(AudioRecorderTest, AFailedEncodeYieldsNothingAndTheBlockGoesBackToTheDevice) {
  AudioRecorder recorder(backend_, echo_);
  recorder.set_encoder_factory([](uint32_t) { return std::make_unique<FailingEncoder>(); });
  const MediaFormat format = AudioFormat(8000, kAudioTagGsm610, 1920);
  ASSERT_TRUE(recorder.Open(0, &format));
  recorder.Start();
  const uint64_t added = backend_.BlocksAccepted();
  Advance(2 * kBlockMs);
  EXPECT_EQ(ReadOne(recorder), 0);
  EXPECT_EQ(backend_.BlocksAccepted(), added + 1);
  EXPECT_EQ(ReadOne(recorder), 0);
  EXPECT_EQ(backend_.BlocksAccepted(), added + 2);
  EXPECT_EQ(echo_.near().size(), 2u);
  // Recording goes round the ring: 33 more blocks, each given back after its read.
  for (int k = 0; k < 33; ++k) {
    Advance(kBlockMs);
    EXPECT_EQ(ReadOne(recorder), 0);
  }
  EXPECT_EQ(echo_.near().size(), 35u);
}

TEST_F(AudioRecorderTest, StopHoldsRecordingAndTheGainAppliesToTheNextBlock) {
  AudioRecorder recorder(backend_, echo_);
  const MediaFormat format = AudioFormat(8000, kAudioTagGsm610, 1920);
  ASSERT_TRUE(recorder.Open(0, &format));
  Advance(1000);  // opened stopped: nothing yet
  EXPECT_EQ(ReadOne(recorder), 0);
  recorder.Start();
  Advance(kBlockMs);
  EXPECT_EQ(ReadOne(recorder), 195);
  const uint32_t full_level = recorder.level();
  EXPECT_NEAR(full_level, 8000 / std::sqrt(2.0), 200);
  recorder.set_gain(14);
  Advance(kBlockMs);
  EXPECT_EQ(ReadOne(recorder), 195);
  EXPECT_EQ(recorder.level(), 0u);
  ASSERT_EQ(echo_.near().size(), 2u);
  recorder.set_gain(65535);
  Advance(kBlockMs / 2);
  recorder.Stop();
  Advance(10 * kBlockMs);
  // The block under way when recording stopped comes back half filled (one GSM frame of its
  // 480 samples is encoded, the rest waits in the encoder); nothing after it.
  EXPECT_EQ(ReadOne(recorder), 65);
  EXPECT_EQ(echo_.near().back().samples.size(), 480u);
  EXPECT_EQ(ReadOne(recorder), 0);
}

}  // namespace
}  // namespace morvelta::test
