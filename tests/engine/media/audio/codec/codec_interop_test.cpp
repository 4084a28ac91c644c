// Our codec streams against decoders and encoders no one here wrote: ffmpeg and sox. Both must
// be installed; a missing program fails the test.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/media/audio/codec/g7231_decoder.h"
#include "engine/media/audio/codec/g7231_encoder.h"
#include "engine/media/audio/codec/gsm_decoder.h"
#include "engine/media/audio/codec/gsm_encoder.h"
#include "tests/engine/media/audio/codec/test_signal.h"
#include "tests/engine/media/audio/codec/wav_file.h"

namespace morvelta {
namespace {

constexpr size_t kGsmBlocks = 50;  // 2 s
constexpr size_t kGsmSamples = kGsmBlocks * 320;
// GSM 6.10 is lossy: the voiced test signal measures 16.8 dB through libgsm and through
// ffmpeg's and sox's decoders alike; a framing fault lands below 0 dB.
constexpr double kGsmMinSnrDb = 13.0;
// Two GSM decoders given the same blocks: equal up to rounding.
constexpr double kSameBlocksMinSnrDb = 40.0;

class CodecInterop : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {"ffmpeg", "sox"}) {
      const std::string probe = std::string("command -v ") + tool + " >/dev/null 2>&1";
      ASSERT_EQ(std::system(probe.c_str()), 0) << tool << " is not installed";
    }
    std::string pattern = (std::filesystem::temp_directory_path() / "codec-interop-XXXXXX");
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }

  std::string Path(const char* name) const { return (dir_ / name).string(); }

  // Runs a shell command built only from our own temp paths; true on exit status 0.
  static bool Run(const std::string& command) {
    return std::system((command + " 2>/dev/null").c_str()) == 0;
  }

  static std::vector<int16_t> ReadRawSamples(const std::string& path) {
    const auto bytes = test::ReadFile(path);
    return bytes ? test::ToSamples(*bytes) : std::vector<int16_t>{};
  }

  std::filesystem::path dir_;
};

std::vector<uint8_t> GsmEncode(std::span<const int16_t> signal) {
  GsmEncoder encoder;
  EXPECT_EQ(encoder.Open({}), 0);
  const auto pcm = test::ToBytes(signal);
  std::vector<uint8_t> blocks(pcm.size() / 640 * 65);
  EXPECT_EQ(encoder.Convert(pcm, blocks), static_cast<int>(blocks.size()));
  return blocks;
}

std::vector<int16_t> GsmDecode(std::span<const uint8_t> blocks) {
  GsmDecoder decoder;
  EXPECT_EQ(decoder.Open({}), 0);
  std::vector<uint8_t> pcm(blocks.size() / 65 * 640);
  EXPECT_EQ(decoder.Convert(blocks, pcm), static_cast<int>(pcm.size()));
  return test::ToSamples(pcm);
}

TEST_F(CodecInterop, OurGsmWavDecodesWithFfmpegAndSox) {
  const auto signal = test::VoicedSignal(kGsmSamples, 8000);
  const auto blocks = GsmEncode(signal);
  ASSERT_TRUE(test::WriteFile(Path("ours.wav"), test::GsmWav(blocks)));
  const auto own_decoding = GsmDecode(blocks);

  struct Case {
    const char* name;
    std::string command;
  };
  const std::string in = Path("ours.wav");
  const std::string out = Path("decoded.raw");
  const Case cases[] = {
      {"ffmpeg gsm_ms", "ffmpeg -nostdin -v error -y -c:a gsm_ms -i " + in + " -f s16le " + out},
      {"sox", "sox " + in + " -t raw -e signed-integer -b 16 " + out},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(Run(c.command)) << c.command;
    const auto decoded = ReadRawSamples(out);
    EXPECT_EQ(decoded.size(), kGsmSamples);
    const double snr = test::SnrDb(signal, decoded);
    RecordProperty(std::string(c.name) + " snr_db", std::to_string(snr));
    EXPECT_GT(snr, kGsmMinSnrDb);
    EXPECT_GT(test::SnrDb(own_decoding, decoded), kSameBlocksMinSnrDb);
  }
}

TEST_F(CodecInterop, GsmWavsOfFfmpegAndSoxDecodeWithOurs) {
  const auto signal = test::VoicedSignal(kGsmSamples, 8000);
  ASSERT_TRUE(test::WriteFile(Path("input.wav"), test::PcmWav(signal, 8000)));
  const std::string in = Path("input.wav");
  const std::string out = Path("gsm.wav");
  struct Case {
    const char* name;
    std::string command;
  };
  const Case cases[] = {
      {"sox gsm-full-rate", "sox " + in + " -e gsm-full-rate " + out},
      {"ffmpeg libgsm_ms", "ffmpeg -nostdin -v error -y -i " + in + " -c:a libgsm_ms " + out},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(Run(c.command)) << c.command;
    const auto file = test::ReadFile(out);
    ASSERT_TRUE(file);
    const auto wav = test::ParseWav(*file);
    ASSERT_TRUE(wav);
    EXPECT_EQ(wav->format_tag, 0x31);
    EXPECT_EQ(wav->block_align, 65);
    // sox pads the data to an even length: that byte is a truncated tail and is dropped.
    const size_t blocks = wav->data.size() / 65;
    EXPECT_EQ(blocks, kGsmBlocks);
    const auto decoded = GsmDecode(std::span(wav->data).first(blocks * 65));
    EXPECT_GT(test::SnrDb(signal, decoded), kGsmMinSnrDb);
    // Same encoder family on both sides of the check: the stream should be what we produce.
    EXPECT_GT(test::SnrDb(GsmDecode(GsmEncode(signal)), decoded), kSameBlocksMinSnrDb);
  }
}

TEST_F(CodecInterop, OurG7231StreamDecodesWithFfmpegTo240SamplesPerFrame) {
  constexpr size_t kFrames = 40;
  const auto signal = test::VoicedSignal(kFrames * 240, 8000);
  G7231Encoder encoder;
  ASSERT_EQ(encoder.Open({}), 0);
  const auto pcm = test::ToBytes(signal);
  std::vector<uint8_t> stream(kFrames * 24);
  ASSERT_EQ(encoder.Convert(pcm, stream), static_cast<int>(stream.size()));
  // Every frame type after the coded ones: 20-byte, silence and a 1-byte "not transmitted".
  std::vector<uint8_t> tail(stream.begin(), stream.begin() + 20);
  tail[0] = static_cast<uint8_t>((tail[0] & ~3u) | 1);
  tail.insert(tail.end(), {0x02, 0x00, 0x00, 0x00, 0x03});
  stream.insert(stream.end(), tail.begin(), tail.end());
  constexpr size_t kAllFrames = kFrames + 3;
  ASSERT_TRUE(test::WriteFile(Path("ours.g723"), stream));

  // With the postfilter off on both sides the same library must give the same samples, which
  // shows that both split the stream into the same frames.
  const std::string out = Path("decoded.raw");
  ASSERT_TRUE(Run("ffmpeg -nostdin -v error -y -postfilter 0 -f g723_1 -i " + Path("ours.g723") +
                  " -f s16le " + out));
  const auto theirs = ReadRawSamples(out);
  EXPECT_EQ(theirs.size(), kAllFrames * 240);

  G7231Decoder decoder;
  ASSERT_EQ(decoder.Open({}), 0);
  std::vector<uint8_t> ours(kAllFrames * 480);
  ASSERT_EQ(decoder.Convert(stream, ours), static_cast<int>(ours.size()));
  EXPECT_EQ(test::ToSamples(ours), theirs);
}

}  // namespace
}  // namespace morvelta
