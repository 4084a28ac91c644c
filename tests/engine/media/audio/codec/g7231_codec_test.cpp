// G.723.1 on the converter: frame sizes by the first byte, whole frames only, the encoder's carry.
#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <vector>

#include "engine/media/audio/codec/g7231_decoder.h"
#include "engine/media/audio/codec/g7231_encoder.h"
#include "engine/media/audio/codec/g7231_frame.h"
#include "tests/engine/media/audio/codec/test_signal.h"

namespace morvelta {
namespace {

constexpr uint8_t kCanary = 0x55;

// Codes all of the PCM in one call on a fresh encoder, which gives the reference for the
// split-input test and the payload for the decoder tests.
std::vector<uint8_t> Encode(const std::vector<uint8_t>& pcm) {
  G7231Encoder encoder;
  EXPECT_EQ(encoder.Open({}), 0);
  // One frame more than the input can fill: 1920 bytes give 4 * 24 + 24 = 120, so an extra frame
  // would show in the size.
  std::vector<uint8_t> out(pcm.size() / 480 * 24 + 24);
  const int written = encoder.Convert(pcm, out);
  EXPECT_GE(written, 0);
  // A failure (-1) becomes an empty result instead of a huge size_t.
  out.resize(written < 0 ? 0 : static_cast<size_t>(written));
  return out;
}

// A frame of `bytes` bytes whose first byte announces `type`, the rest taken from `payload`.
std::vector<uint8_t> Frame(uint8_t type, size_t bytes, const std::vector<uint8_t>& payload) {
  // `bytes` must be at least 1, for the write to frame[0], and no more than the payload holds.
  std::vector<uint8_t> frame(payload.begin(), payload.begin() + static_cast<long>(bytes));
  frame[0] = static_cast<uint8_t>((frame[0] & ~3u) | type);
  return frame;
}

// 0xFD ends in binary 01 and 0xFF in 11; their high bits are set to show that they do not count.
TEST(G7231FrameBytes, FollowsTheTwoLowBitsOfTheFirstByte) {
  EXPECT_EQ(G7231FrameBytes(0x00), 24u);
  EXPECT_EQ(G7231FrameBytes(0xFD), 20u);
  EXPECT_EQ(G7231FrameBytes(0x02), 4u);
  EXPECT_EQ(G7231FrameBytes(0xFF), 1u);
}

TEST(G7231Encoder, CodesFourFramesOf24BytesFrom1920PcmBytes) {
  const auto pcm = test::ToBytes(test::VoicedSignal(960, 8000));
  const auto frames = Encode(pcm);
  ASSERT_EQ(frames.size(), 96u);
  // Low bits 00 announce a 24-byte frame, so a frame starts at each multiple of 24.
  for (size_t i = 0; i < frames.size(); i += 24) EXPECT_EQ(frames[i] & 3, 0) << i;
}

TEST(G7231Encoder, CarriesAnUnfinishedFrameIntoTheNextCall) {
  const auto pcm = test::ToBytes(test::VoicedSignal(960, 8000));
  G7231Encoder encoder;
  ASSERT_EQ(encoder.Open({}), 0);
  std::vector<uint8_t> out(96, kCanary);
  // 1000 = 2 * 480 + 40: two frames come out as 48 bytes and 40 PCM bytes wait.
  EXPECT_EQ(encoder.Convert(pcm.data(), 1000, out.data(), out.size()), 48);
  EXPECT_EQ(encoder.pending_bytes(), 40u);
  // The 40 waiting bytes and these 920 make 960, exactly two more frames.
  EXPECT_EQ(encoder.Convert(pcm.data() + 1000, 920, out.data() + 48, out.size() - 48), 48);
  EXPECT_EQ(out, Encode(pcm));
}

TEST(G7231Decoder, DecodesEachWholeFrameInto480PcmBytes) {
  const auto frames = Encode(test::ToBytes(test::VoicedSignal(960, 8000)));
  ASSERT_EQ(frames.size(), 96u);
  struct Case {
    const char* name;
    std::vector<std::vector<uint8_t>> parts;
    int expected;
  };
  // Whatever its type, a whole frame yields 480 bytes; an incomplete one at the end yields none.
  const Case cases[] = {
      {"24 + 20", {Frame(0, 24, frames), Frame(1, 20, frames)}, 960},
      {"silence description", {Frame(2, 4, frames)}, 480},
      {"not transmitted takes one byte", {Frame(3, 1, frames), Frame(3, 1, frames)}, 960},
      {"1 + 24 (not aligned to 4)", {Frame(3, 1, frames), Frame(0, 24, frames)}, 960},
      {"truncated 24-byte frame", {Frame(0, 24, frames), Frame(0, 10, frames)}, 480},
      {"lone first byte of a 20-byte frame", {Frame(1, 1, frames)}, 0},
      {"three bytes of a silence frame", {Frame(2, 3, frames)}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> input;
    for (const auto& part : c.parts) input.insert(input.end(), part.begin(), part.end());
    G7231Decoder decoder;
    ASSERT_EQ(decoder.Open({}), 0);
    // Larger than the biggest expected output, 960 bytes, so the input alone limits the result.
    std::vector<uint8_t> out(4096, kCanary);
    EXPECT_EQ(decoder.Convert(input, out), c.expected);
    // Holds for the truncated inputs too: the decoder drops an incomplete tail instead of carrying
    // it.
    EXPECT_EQ(decoder.pending_bytes(), 0u);
  }
}

TEST(G7231Codec, RoundTripKeepsTheWaveformAfterTheCodecDelay) {
  // The coder looks 60 samples (7.5 ms) ahead; aligned by that, this signal measures 18.3 dB
  // at 6.3 kbit/s, and one sample off already falls below 5 dB, so misplaced frames or stale
  // bytes show.
  constexpr size_t kDelaySamples = 60;
  const auto signal = test::VoicedSignal(240 * 40, 8000);
  const auto frames = Encode(test::ToBytes(signal));
  ASSERT_EQ(frames.size(), 40u * 24);
  G7231Decoder decoder;
  ASSERT_EQ(decoder.Open({}), 0);
  // 9600 samples take 19,200 bytes, which is 40 frames of 480.
  std::vector<uint8_t> pcm(signal.size() * 2);
  ASSERT_EQ(decoder.Convert(frames, pcm), static_cast<int>(pcm.size()));
  const auto decoded = test::ToSamples(pcm);
  // Skipping 60 decoded samples lines decoded[60] up with signal[0].
  const std::span<const int16_t> aligned = std::span(decoded).subspan(kDelaySamples);
  // The floor lies between the 18.3 dB measured and the 5 dB of a one-sample shift.
  EXPECT_GT(test::SnrDb(signal, aligned, 480), 14.0);
}

}  // namespace
}  // namespace morvelta
