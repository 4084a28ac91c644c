// A sox tone through the recorder, a GSM 6.10 WAV file that ffmpeg decodes, and the player on
// the virtual backend and on an ALSA `file` PCM: every step must still be the tone, checked
// with sox's own measurement. sox and ffmpeg must be installed; a missing program fails.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/media_format/media_format.h"
#include "engine/core/process/echo_control_interface.h"
#include "engine/core/process/process_settings.h"
#include "engine/media/audio/capture/audio_recorder.h"
#include "engine/media/audio/playback/audio_player.h"
#include "platform/audio/alsa_audio_backend.h"
#include "platform/audio/virtual_audio_backend.h"
#include "platform/sys/manual_clock.h"
#include "platform/sys/seeded_random.h"
#include "platform/sys/system_clock.h"
#include "tests/engine/media/audio/codec/wav_file.h"
#include "tests/platform/audio/alsa_test_config.h"
#include "tests/support/run_command.h"

namespace morvelta::test {
namespace {

// At 8000 Hz this is 960 samples, or 1920 bytes of 16-bit mono, the block size that SetUp checks.
constexpr int kBlockMs = 120;
constexpr double kMaxFrequencyError = 0.02;
// Within 1 dB the RMS may lie between about 0.89 and 1.12 times that of the input.
constexpr double kMaxRmsErrorDb = 1.0;

struct ToneStat {
  double frequency_hz = 0;
  double rms = 0;
};

// sox's measurement of raw 16-bit mono PCM at 8000 Hz, from `skip_s` for `length_s`.
std::optional<ToneStat> Stat(const std::string& raw, double skip_s, double length_s) {
  // sox prints its statistics on stderr, so the redirect is needed for the text to reach the
  // output that is searched below.
  const kx::testing::CommandResult result =
      kx::testing::RunShell("sox -t raw -r 8000 -e signed-integer -b 16 -c 1 " + raw + " -n trim " +
                            std::to_string(skip_s) + " " + std::to_string(length_s) + " stat 2>&1");
  if (result.exit_code != 0) return std::nullopt;
  // The match refers to characters inside result.output, so that string must stay alive and
  // unchanged while m is read.
  std::smatch m;
  ToneStat stat;
  if (!std::regex_search(result.output, m, std::regex(R"(RMS\s+amplitude:\s+([0-9.]+))"))) {
    return std::nullopt;
  }
  stat.rms = std::stod(m[1]);
  if (!std::regex_search(result.output, m, std::regex(R"(Rough\s+frequency:\s+([0-9]+))"))) {
    return std::nullopt;
  }
  stat.frequency_hz = std::stod(m[1]);
  return stat;
}

// SetUp makes the tone and measures it once; each test then sends it along its own path and
// ExpectTone compares the outcome with that measurement. Files go into a temporary directory of
// the test's own, so runs do not disturb each other.
class ToneInteropTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {"ffmpeg", "sox"}) {
      const std::string probe = std::string("command -v ") + tool + " >/dev/null 2>&1";
      ASSERT_EQ(std::system(probe.c_str()), 0) << tool << " is not installed";
    }
    std::string pattern = (std::filesystem::temp_directory_path() / "tone-interop-XXXXXX");
    // mkdtemp writes the final name into the string in place. dir_ is set only after it succeeds,
    // so after a failure TearDown finds it empty and removes nothing.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    ASSERT_EQ(kx::testing::RunShell("sox -n -r 8000 -b 16 -c 1 -e signed-integer " +
                                    Path("tone.raw") + " synth 2 sine 1000 vol 0.5")
                  .exit_code,
              0);
    // The window from 0.25 s to 1.75 s stays inside the 2 s tone and avoids its edges. The
    // measured values serve as reference instead of the nominal 1000 Hz, so sox's own measuring
    // error largely cancels out.
    const std::optional<ToneStat> input = Stat(Path("tone.raw"), 0.25, 1.5);
    ASSERT_TRUE(input);
    input_ = *input;
    format_.SetAudio(8000, kAudioTagGsm610, kBlockMs);
    ASSERT_EQ(format_.audio_block_bytes, 1920u);
  }
  void TearDown() override {
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }

  std::string Path(const char* name) const { return (dir_ / name).string(); }

  void ExpectTone(const std::string& raw, double skip_s, double length_s) {
    const std::optional<ToneStat> stat = Stat(raw, skip_s, length_s);
    ASSERT_TRUE(stat) << raw;
    std::printf("%s: %.0f Hz, RMS %.4f (input %.0f Hz, RMS %.4f)\n", raw.c_str(),
                stat->frequency_hz, stat->rms, input_.frequency_hz, input_.rms);
    EXPECT_NEAR(stat->frequency_hz, input_.frequency_hz, input_.frequency_hz * kMaxFrequencyError);
    // The absolute value catches output that is too loud as well as too quiet. Silence gives an
    // RMS of 0, whose logarithm is minus infinity, and so fails too.
    EXPECT_LT(std::abs(20 * std::log10(stat->rms / input_.rms)), kMaxRmsErrorDb)
        << stat->rms << " against " << input_.rms;
  }

  // The recorder's packets of the tone: the virtual microphone plays the file.
  std::vector<std::vector<uint8_t>> RecordTone() {
    kx::ManualClock clock(10000);
    kx::SeededRandom random(4);
    kx::VirtualAudioBackend backend(clock, random);
    EXPECT_TRUE(backend.SetInputFile(0, Path("tone.raw")));
    AudioRecorder recorder(backend, echo_);
    EXPECT_TRUE(recorder.Open(kx::kDefaultAudioDevice, &format_));
    EXPECT_TRUE(recorder.Start());
    std::vector<std::vector<uint8_t>> packets;
    // 16 blocks of 120 ms take 1.92 s, just under the 2 s of the file; a 17th would run past its
    // end.
    for (int i = 0; i < 16; ++i) {
      clock.Advance(std::chrono::milliseconds(kBlockMs));
      // The clock has to move before the pump and the pump has to come before the read, since the
      // block becomes ready through them.
      backend.Pump();
      std::vector<uint8_t> packet(4096);
      const int n = recorder.Read(packet);
      // GSM 6.10 in WAV form packs 320 samples into 65 bytes, so the 960 samples of a block make 3
      // * 65 = 195.
      EXPECT_EQ(n, 195) << "block " << i;
      packet.resize(n > 0 ? static_cast<size_t>(n) : 0);
      packets.push_back(std::move(packet));
    }
    return packets;
  }

  static void PlayAll(AudioPlayer& player, const std::vector<std::vector<uint8_t>>& packets) {
    for (const auto& packet : packets) EXPECT_EQ(player.Play(packet.data(), packet.size()), 1);
  }

  std::filesystem::path dir_;
  ToneStat input_;
  MediaFormat format_;
  EchoControlInterface echo_;
  ProcessSettings settings_;
};

TEST_F(ToneInteropTest, RecordedPacketsDecodeWithFfmpegToTheTone) {
  const auto packets = RecordTone();
  std::vector<uint8_t> blocks;
  for (const auto& packet : packets) blocks.insert(blocks.end(), packet.begin(), packet.end());
  // The packets are joined in recording order with nothing between them, as the data of one WAV
  // file.
  ASSERT_TRUE(WriteFile(Path("recorded.wav"), GsmWav(blocks)));
  // The output has no header, so Stat has to assume its layout: ffmpeg keeps the rate and channel
  // count of the WAV file, here 8000 Hz mono.
  ASSERT_EQ(kx::testing::RunShell("ffmpeg -nostdin -v error -y -i " + Path("recorded.wav") +
                                  " -f s16le " + Path("recorded.raw"))
                .exit_code,
            0);
  ExpectTone(Path("recorded.raw"), 0.25, 1.5);
}

TEST_F(ToneInteropTest, ThePlayerPlaysThePacketsAsTheToneOnTheVirtualBackend) {
  const auto packets = RecordTone();
  kx::ManualClock clock(50000);
  kx::SeededRandom random(6);
  kx::VirtualAudioBackend backend(clock, random);
  AudioPlayer player(backend, echo_, settings_, clock, random);
  ASSERT_TRUE(player.Open(kx::kDefaultAudioDevice, &format_));
  PlayAll(player, packets);
  // Three seconds is more than the 1.92 s that were queued, so one pump covers the whole playback.
  clock.Advance(std::chrono::seconds(3));
  backend.Pump();
  ASSERT_TRUE(WriteFile(Path("played.raw"), backend.Recording(0)));
  // The first five blocks are skipped after an open: 11 blocks, 1.32 s, are played.
  ExpectTone(Path("played.raw"), 0.1, 1.0);
}

TEST_F(ToneInteropTest, ThePlayerPlaysThePacketsAsTheToneOnAnAlsaFilePcm) {
  const auto packets = RecordTone();
  const kx::testing::AlsaTestConfig alsa = kx::testing::AlsaTestConfig::Create();
  ASSERT_TRUE(alsa.ok());
  alsa.Use();
  kx::SeededRandom random(6);
  kx::AlsaAudioBackend backend(kx::AlsaPcmCalls::Real(), {"test_*"}, kx::SystemClock::Get());
  AudioPlayer player(backend, echo_, settings_, kx::SystemClock::Get(), random);
  ASSERT_TRUE(player.Open(kx::kDefaultAudioDevice, &format_));
  PlayAll(player, packets);
  // The null PCM under the file takes samples as fast as they come.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // This backend runs on real time, so the test waits for the queue to drain. The deadline turns a
  // stalled device into a failed check below instead of a hang.
  while (player.queued_blocks() > 0 && std::chrono::steady_clock::now() < deadline) {
    player.block_event().Wait(10);
  }
  EXPECT_EQ(player.queued_blocks(), 0);
  // The player is closed before sox measures the file, so that it is not read while playback is
  // still open.
  player.Close();
  ExpectTone(alsa.Out("default"), 0.1, 1.0);
}

}  // namespace
}  // namespace morvelta::test
