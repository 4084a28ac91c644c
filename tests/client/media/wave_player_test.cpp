// The WAVE player and its sound channel: on the virtual audio backend, whose clock a second
// thread of the test moves (the layer hands blocks back as their samples are heard), and on
// ALSA's `file` PCM, whose WAVE file sox reads back.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "client/components/media/sound_channel.h"
#include "client/components/media/twave_player.h"
#include "client/components/media/wave_image.h"
#include "platform/audio/alsa_audio_backend.h"
#include "platform/audio/virtual_audio_backend.h"
#include "platform/sys/manual_clock.h"
#include "platform/sys/seeded_random.h"
#include "platform/sys/system_clock.h"
#include "tests/client/media/file_bytes.h"
#include "tests/support/proxies/temp_dir.h"
#include "tests/support/run_command.h"

namespace brisvane::testing {
namespace {

using kx::testing::RunShell;
using kx::testing::ShellQuoted;

constexpr int kRateHz = 8000;
constexpr std::chrono::milliseconds kStep(5);
// Real time a test allows for what the channel's thread does after the clock moved.
constexpr std::chrono::seconds kPatience(20);

template <class F>
bool WaitFor(F done) {
  const auto until = std::chrono::steady_clock::now() + kPatience;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

class WavePlayerTest : public ::testing::Test {
 protected:
  WavePlayerTest() : dir_("kx-wave") {}

  void SetUp() override { ASSERT_FALSE(dir_.path().empty()); }

  // A WAVE image sox makes: `seconds` of a tone of `hz`.
  std::vector<uint8_t> Image(double seconds, int hz, const char* name) {
    const std::string path = dir_.path() + "/" + name + ".wav";
    const auto made =
        RunShell("sox -n -r " + std::to_string(kRateHz) + " -c 1 -b 16 " + ShellQuoted(path) +
                 " synth " + std::to_string(seconds) + " sine " + std::to_string(hz) + " 2>&1");
    EXPECT_EQ(made.exit_code, 0) << made.output;
    return ReadFile(path);
  }
  static std::vector<uint8_t> Samples(const std::vector<uint8_t>& image) {
    WaveImage wave;
    EXPECT_TRUE(ReadWaveImage(image, &wave));
    return std::vector<uint8_t>(wave.samples.begin(), wave.samples.end());
  }

  // The layer's time moves on while `busy` holds, on a second thread.
  void MoveTimeWhile(const std::function<void()>& busy) {
    std::atomic<bool> done{false};
    std::thread mover([&] {
      while (!done.load()) {
        clock_.Advance(kStep);
        backend_.Pump();
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
    });
    busy();
    done.store(true);
    mover.join();
  }
  // Moves the layer's time by `ms` from this thread.
  void Advance(int ms) {
    for (int i = 0; i < ms / kStep.count(); ++i) {
      clock_.Advance(kStep);
      backend_.Pump();
    }
  }
  std::vector<uint8_t> Heard() const { return backend_.Recording(0); }

  kx::testing::TempDir dir_;
  kx::ManualClock clock_{5000};
  kx::SeededRandom random_{7};
  kx::VirtualAudioBackend backend_{clock_, random_};
  SoundChannel channel_{backend_};
};

TEST(WaveImage, ReadsPcmAndRefusesWhatItCannotPlay) {
  // RIFF, a format chunk, a pad byte after an odd chunk, and data.
  const auto le16 = [](std::vector<uint8_t>& b, uint32_t v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
  };
  const auto le32 = [&](std::vector<uint8_t>& b, uint32_t v) {
    le16(b, v & 0xFFFF);
    le16(b, v >> 16);
  };
  struct Case {
    const char* what;
    uint16_t tag, channels, bits, align;
    uint32_t rate, data_bytes;
    bool odd_chunk;
    int64_t riff_delta;  // added to the true RIFF size
    bool ok;
    size_t frames;
  };
  const Case cases[] = {
      {"mono 16-bit", 1, 1, 16, 2, 8000, 64, false, 0, true, 32},
      {"stereo 8-bit after an odd chunk", 1, 2, 8, 2, 22050, 64, true, 0, true, 32},
      {"a part frame at the end", 1, 1, 16, 2, 8000, 65, false, 0, true, 32},
      {"not PCM", 2, 1, 16, 2, 8000, 64, false, 0, false, 0},
      {"three channels", 1, 3, 16, 6, 8000, 60, false, 0, false, 0},
      {"inconsistent block align", 1, 1, 16, 4, 8000, 64, false, 0, false, 0},
      {"rate too low", 1, 1, 16, 2, 3999, 64, false, 0, false, 0},
      {"no whole frame", 1, 1, 16, 2, 8000, 1, false, 0, false, 0},
      {"RIFF size past the image", 1, 1, 16, 2, 8000, 64, false, 1, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> body = {'W', 'A', 'V', 'E'};
    if (c.odd_chunk) {
      body.insert(body.end(), {'L', 'I', 'S', 'T', 3, 0, 0, 0, 'a', 'b', 'c', 0});
    }
    body.insert(body.end(), {'f', 'm', 't', ' '});
    le32(body, 16);
    le16(body, c.tag);
    le16(body, c.channels);
    le32(body, c.rate);
    le32(body, c.rate * c.align);
    le16(body, c.align);
    le16(body, c.bits);
    body.insert(body.end(), {'d', 'a', 't', 'a'});
    le32(body, c.data_bytes);
    for (uint32_t i = 0; i < c.data_bytes; ++i) body.push_back(static_cast<uint8_t>(i));
    std::vector<uint8_t> image = {'R', 'I', 'F', 'F'};
    le32(image, static_cast<uint32_t>(static_cast<int64_t>(body.size()) + c.riff_delta));
    image.insert(image.end(), body.begin(), body.end());
    WaveImage wave;
    ASSERT_EQ(ReadWaveImage(image, &wave), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(wave.format.rate_hz, c.rate);
    EXPECT_EQ(wave.samples.size(), c.frames * c.align);
    EXPECT_EQ(wave.samples[1], 1);
  }
  WaveImage wave;
  EXPECT_FALSE(ReadWaveImage({}, &wave));
}

TEST_F(WavePlayerTest, PlaysTheImagesSamplesOnceAndAnEmptyImageNot) {
  const std::vector<uint8_t> image = Image(0.3, 440, "tone");
  TWavePlayer player(channel_);
  // Nothing to play: the player stays inactive, looped or not.
  player.SetLoop(true);
  player.Play();
  EXPECT_FALSE(player.Active());
  player.SetLoop(false);

  player.SetSound(image);
  player.Play();
  EXPECT_FALSE(player.Active());  // only a loop is active
  ASSERT_TRUE(WaitFor([&] {
    Advance(50);
    return !channel_.Playing();
  }));
  EXPECT_TRUE(Heard() == Samples(image));
  EXPECT_EQ(backend_.OpenHandles(), 0);
}

TEST_F(WavePlayerTest, ALoopPlaysUntilStopped) {
  const std::vector<uint8_t> image = Image(0.2, 440, "loop");
  const std::vector<uint8_t> samples = Samples(image);
  TWavePlayer player(channel_);
  player.SetSound(image);
  player.SetLoop(true);
  player.SetActive(true);
  EXPECT_TRUE(player.Active());
  // Five rounds of the sound, back to back.
  ASSERT_TRUE(WaitFor([&] {
    Advance(50);
    return Heard().size() >= 5 * samples.size();
  }));
  const std::vector<uint8_t> heard = Heard();
  for (size_t round = 0; round < 5; ++round) {
    EXPECT_TRUE(std::equal(samples.begin(), samples.end(),
                           heard.begin() + static_cast<std::ptrdiff_t>(round * samples.size())))
        << round;
  }
  EXPECT_TRUE(channel_.Playing());
  player.SetActive(false);
  EXPECT_FALSE(player.Active());
  ASSERT_TRUE(WaitFor([&] { return !channel_.Playing(); }));
  const size_t stopped_at = Heard().size();
  Advance(500);
  EXPECT_EQ(Heard().size(), stopped_at);
}

TEST_F(WavePlayerTest, WaitToStopReturnsOnceTheSoundHasBeenPlayedOnTheLayersClock) {
  const std::vector<uint8_t> image = Image(0.4, 440, "wait");
  TWavePlayer player(channel_);
  player.SetSound(image);
  player.SetWaitToStop(true);
  const int64_t start_ms = clock_.Now().count();
  MoveTimeWhile([&] { player.Play(); });
  // Returned after 400 ms of the layer's time (and not long after: the mover's steps).
  EXPECT_GE(clock_.Now().count() - start_ms, 400);
  EXPECT_TRUE(Heard() == Samples(image));
  EXPECT_FALSE(channel_.Playing());
}

TEST_F(WavePlayerTest, ASecondSoundStopsTheFirst) {
  const std::vector<uint8_t> first = Image(1.0, 440, "first");
  const std::vector<uint8_t> second = Image(0.2, 880, "second");
  TWavePlayer ring(channel_);
  ring.SetSound(first);
  ring.SetLoop(true);
  ring.Play();
  Advance(300);
  TWavePlayer busy(channel_);
  busy.SetSound(second);
  busy.Play();
  ASSERT_TRUE(WaitFor([&] {
    Advance(50);
    return !channel_.Playing();
  }));
  // The first sound stopped where the second began: the recording ends with the second alone
  // (two handles at once would have been summed).
  const std::vector<uint8_t> heard = Heard();
  const std::vector<uint8_t> tail = Samples(second);
  ASSERT_GE(heard.size(), tail.size());
  EXPECT_TRUE(
      std::equal(tail.begin(), tail.end(), heard.end() - static_cast<std::ptrdiff_t>(tail.size())));
  EXPECT_LT(heard.size(), Samples(first).size() + tail.size());
  Advance(500);
  EXPECT_EQ(Heard().size(), heard.size());
}

// ALSA's `file` PCM as the default device, writing WAVE: what sox reads back is the image.
TEST_F(WavePlayerTest, OnAlsaTheWrittenFileIsTheSound) {
  const std::string out = dir_.path() + "/played.wav";
  const std::string conf = dir_.path() + "/test.conf";
  std::ofstream(conf) << "pcm.!default {\n  type file\n  slave.pcm \"null\"\n  file \"" << out
                      << "\"\n  format \"wav\"\n}\n";
  ::setenv("ALSA_CONFIG_PATH", ("/usr/share/alsa/alsa.conf:" + conf).c_str(), 1);
  const std::vector<uint8_t> image = Image(0.5, 440, "alsa");
  {
    kx::AlsaAudioBackend alsa(kx::AlsaPcmCalls::Real(), {"test_*"}, kx::SystemClock::Get());
    SoundChannel channel(alsa);
    TWavePlayer player(channel);
    player.SetSound(image);
    player.SetWaitToStop(true);
    player.Play();
    EXPECT_FALSE(channel.Playing());
  }
  ::unsetenv("ALSA_CONFIG_PATH");
  const auto soxi = [&](const char* option) {
    return RunShell("soxi " + std::string(option) + " " + ShellQuoted(out)).output;
  };
  EXPECT_EQ(soxi("-r"), "8000\n");
  EXPECT_EQ(soxi("-c"), "1\n");
  EXPECT_EQ(soxi("-s"), "4000\n");
  const std::string raw = dir_.path() + "/played.raw";
  const std::string expected = dir_.path() + "/expected.raw";
  const std::vector<uint8_t> samples = Samples(image);
  std::ofstream(expected, std::ios::binary)
      .write(reinterpret_cast<const char*>(samples.data()),
             static_cast<std::streamsize>(samples.size()));
  ASSERT_EQ(RunShell("sox " + ShellQuoted(out) + " -t raw " + ShellQuoted(raw)).exit_code, 0);
  EXPECT_EQ(RunShell("cmp " + ShellQuoted(expected) + " " + ShellQuoted(raw)).exit_code, 0);
}

}  // namespace
}  // namespace brisvane::testing
