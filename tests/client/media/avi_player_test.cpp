// The AVI reader and player on files ffmpeg makes, with a hand-driven clock and tick: what
// reaches the events, when, in which order, how a playback restarts and ends, and what broken
// files do.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "client/components/media/tavi_file.h"
#include "client/components/media/tavi_player.h"
#include "platform/sys/manual_clock.h"
#include "tests/client/media/file_bytes.h"
#include "tests/client/media/manual_tick.h"
#include "tests/support/proxies/temp_dir.h"
#include "tests/support/run_command.h"

namespace brisvane::testing {
namespace {

constexpr int kWidth = 160;
constexpr int kHeight = 120;
constexpr uint32_t kFrameBytes = kWidth * kHeight * 3;  // bottom-up B,G,R
constexpr int kFrames = 60;                             // 2 s at 30 per second
constexpr uint32_t kBlockBytes = 800 * 2;               // 800 16-bit mono samples
constexpr int kBlocks = 20;                             // 2 s at 8000 Hz
constexpr int kAudioRateHz = 8000;
constexpr int64_t kTickMs = 10;
constexpr int64_t kAudioLeadMs = 500;
// Far more ticks than a two-second file takes: a playback that has not ended by then is stuck.
constexpr int kMaxTicks = 2000;

void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

// The fixtures, made once.
class AviFiles {
 public:
  static AviFiles& Get() {
    static AviFiles files;
    return files;
  }
  const std::string& Path(const std::string& name) const { return paths_.at(name); }
  bool ok() const { return ok_; }

 private:
  AviFiles() : dir_("kx-avi") {
    // Audio and video of two seconds; without audio; video of one second with two of audio.
    ok_ = Make("t.avi", "testsrc=size=160x120:rate=30", "-t 2") &&
          Make("silent.avi", "testsrc=size=160x120:rate=30", "-t 2 -an") &&
          Make("short_video.avi", "testsrc=size=160x120:rate=30:duration=1", "-t 2");
  }
  bool Make(const std::string& name, const std::string& video, const std::string& options) {
    const std::string path = dir_.path() + "/" + name;
    paths_[name] = path;
    const std::string command = "ffmpeg -v error -y -f lavfi -i " + video +
                                " -f lavfi -i sine=frequency=1000:sample_rate=8000 " + options +
                                " -c:v rawvideo -pix_fmt bgr24 -c:a pcm_s16le -ac 1 " +
                                kx::testing::ShellQuoted(path) + " 2>&1";
    return kx::testing::RunShell(command).exit_code == 0;
  }

  kx::testing::TempDir dir_;
  std::map<std::string, std::string> paths_;
  bool ok_ = false;
};

// One event as the playback thread raised it.
struct Delivery {
  bool video = false;
  uint32_t bytes = 0;
  int64_t clock_ms = 0;
  int tick = 0;
  std::vector<uint8_t> data;
  // The playback threads that had ended when it came: which playback it belongs to.
  uint64_t playback = 0;
};

class AviPlayerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(AviFiles::Get().ok()) << "ffmpeg could not make the fixtures";
    player_.OnVideoData = [this](const uint8_t* data, uint32_t size) { Record(true, data, size); };
    player_.OnAudioData = [this](const uint8_t* data, uint32_t size) { Record(false, data, size); };
  }

  void Record(bool video, const uint8_t* data, uint32_t size) {
    // The test thread waits in the tick meanwhile; the lock is for the thread checker's sake.
    std::lock_guard lock(mutex_);
    deliveries_.push_back({video, size, clock_.Now().count(), tick_,
                           std::vector<uint8_t>(data, data + size), tick_source_.ends()});
  }

  // Ticks with the clock 10 ms further each time, until the playback ends (false) or `count`
  // ticks ran.
  bool Run(int count) {
    for (int i = 0; i < count; ++i) {
      clock_.Advance(std::chrono::milliseconds(kTickMs));
      ++tick_;
      if (!tick_source_.Step()) return false;
    }
    return true;
  }

  std::vector<Delivery> Of(bool video) {
    std::lock_guard lock(mutex_);
    std::vector<Delivery> out;
    for (const Delivery& d : deliveries_) {
      if (d.video == video) out.push_back(d);
    }
    return out;
  }

  kx::ManualClock clock_{1000};
  ManualTick tick_source_;
  TAVIPlayer player_{clock_, tick_source_};
  std::mutex mutex_;
  std::vector<Delivery> deliveries_;
  int tick_ = 0;
};

TEST(AviFile, TheFixtureOpensWithItsFormatsAndAFileWithoutAudioDoesNot) {
  ASSERT_TRUE(AviFiles::Get().ok());
  TAVIFile file;
  ASSERT_TRUE(file.Open(AviFiles::Get().Path("t.avi")));
  const auto& header = file.VideoFormat();
  const auto le32 = [&](size_t at) {
    return static_cast<uint32_t>(header[at] | header[at + 1] << 8 | header[at + 2] << 16 |
                                 header[at + 3] << 24);
  };
  EXPECT_EQ(le32(0), 40u);
  EXPECT_EQ(le32(4), static_cast<uint32_t>(kWidth));
  EXPECT_EQ(le32(8), static_cast<uint32_t>(kHeight));
  EXPECT_EQ(header[12] | header[13] << 8, 1);
  EXPECT_EQ(header[14] | header[15] << 8, 24);
  EXPECT_EQ(le32(16), 0u);  // uncompressed RGB
  EXPECT_EQ(le32(20), kFrameBytes);
  EXPECT_EQ(file.AudioFormat().rate_hz, static_cast<uint32_t>(kAudioRateHz));
  EXPECT_EQ(file.AudioFormat().block_align, 2);
  // The first frame as ffmpeg decodes it (top row first), bottom up: FFmpeg stores raw RGB
  // top down, and the header says bottom up.
  kx::testing::TempDir dir("kx-avi-frame");
  const std::string decoded = dir.path() + "/first.raw";
  ASSERT_EQ(kx::testing::RunShell(
                "ffmpeg -v error -y -i " + kx::testing::ShellQuoted(AviFiles::Get().Path("t.avi")) +
                " -frames:v 1 -f rawvideo -pix_fmt bgr24 " + kx::testing::ShellQuoted(decoded))
                .exit_code,
            0);
  const std::vector<uint8_t> top_down = ReadFile(decoded);
  std::vector<uint8_t> sample;
  ASSERT_TRUE(file.ReadVideo(&sample));
  ASSERT_EQ(sample.size(), kFrameBytes);
  ASSERT_EQ(top_down.size(), kFrameBytes);
  const size_t row = kWidth * 3;
  for (size_t y = 0; y < kHeight; ++y) {
    EXPECT_TRUE(std::equal(sample.begin() + static_cast<std::ptrdiff_t>(y * row),
                           sample.begin() + static_cast<std::ptrdiff_t>((y + 1) * row),
                           top_down.begin() + static_cast<std::ptrdiff_t>((kHeight - 1 - y) * row)))
        << y;
  }

  TAVIFile silent;
  EXPECT_FALSE(silent.Open(AviFiles::Get().Path("silent.avi")));
  EXPECT_FALSE(silent.Opened());
  EXPECT_FALSE(silent.Open(AviFiles::Get().Path("t.avi") + ".missing"));
}

TEST_F(AviPlayerTest, ALinearPlaybackDeliversEveryFrameAndBlockOnTimeAndEndsWithBothStreams) {
  struct Case {
    const char* file;
    int frames;
    const char* first_to_end;
  };
  for (const Case& c : {Case{"t.avi", kFrames, "audio (it runs ahead)"},
                        Case{"short_video.avi", kFrames / 2, "video"}}) {
    SCOPED_TRACE(c.file);
    deliveries_.clear();
    tick_ = 0;
    player_.SetName(AviFiles::Get().Path(c.file));
    player_.SetPlayType(ptLinear);
    const int64_t start_ms = clock_.Now().count();
    ASSERT_TRUE(player_.Start());
    EXPECT_TRUE(player_.Running());
    EXPECT_FALSE(Run(kMaxTicks)) << "the playback did not end";
    EXPECT_FALSE(player_.Running());

    const std::vector<Delivery> video = Of(true);
    const std::vector<Delivery> audio = Of(false);
    ASSERT_EQ(static_cast<int>(video.size()), c.frames);
    ASSERT_EQ(static_cast<int>(audio.size()), kBlocks);
    for (const Delivery& d : video) EXPECT_EQ(d.bytes, kFrameBytes);
    for (const Delivery& d : audio) EXPECT_EQ(d.bytes, kBlockBytes);
    // Frame n comes at its time (n / 30 s), within a tick.
    for (size_t n = 0; n < video.size(); ++n) {
      const int64_t due = static_cast<int64_t>(n) * 1000 / 30;
      EXPECT_GE(video[n].clock_ms - start_ms, due) << n;
      EXPECT_LE(video[n].clock_ms - start_ms, due + 2 * kTickMs) << n;
    }
    // The audio position runs ahead of the clock by at most 500 ms; once that lead is taken,
    // the blocks stay in step with the clock (a block waits a tick at most for a frame due).
    for (size_t j = 0; j < audio.size(); ++j) {
      const int64_t position_ms = static_cast<int64_t>(j) * 800 * 1000 / kAudioRateHz;
      const int64_t lead_ms = position_ms - (audio[j].clock_ms - start_ms);
      EXPECT_LE(lead_ms, kAudioLeadMs) << j;
      if (position_ms > kAudioLeadMs) {
        EXPECT_GE(lead_ms, kAudioLeadMs - 100 - 2 * kTickMs) << j;
      }
    }
    // Within a tick the audio goes first.
    for (size_t i = 1; i < deliveries_.size(); ++i) {
      if (deliveries_[i].tick == deliveries_[i - 1].tick) {
        EXPECT_TRUE(deliveries_[i - 1].video == false && deliveries_[i].video == true) << i;
      }
    }
    // The playback ended with the stream that ended last.
    const int last_tick = std::max(video.back().tick, audio.back().tick);
    EXPECT_EQ(tick_, last_tick) << c.first_to_end << " ended first";
  }
}

TEST_F(AviPlayerTest, ACyclicPlaybackStartsAgainWithItsClockAtTheEndOfTheVideo) {
  player_.SetName(AviFiles::Get().Path("t.avi"));
  ASSERT_EQ(player_.PlayType(), ptCyclic);
  const int64_t start_ms = clock_.Now().count();
  ASSERT_TRUE(player_.Start());
  ASSERT_TRUE(Run(250));  // 2.5 s
  const std::vector<Delivery> video = Of(true);
  const std::vector<Delivery> audio = Of(false);
  ASSERT_GT(video.size(), static_cast<size_t>(kFrames + 5));
  // Frame n of the second round is frame n of the first, and comes n / 30 s after the tick
  // that ended the first round.
  const int64_t restart_ms = video[kFrames - 1].clock_ms;
  for (size_t n = 0; n + kFrames < video.size(); ++n) {
    EXPECT_TRUE(video[kFrames + n].data == video[n].data) << n;
    const int64_t due = static_cast<int64_t>(n) * 1000 / 30;
    EXPECT_GE(video[kFrames + n].clock_ms - restart_ms, due) << n;
    EXPECT_LE(video[kFrames + n].clock_ms - restart_ms, due + 2 * kTickMs) << n;
  }
  // The audio starts again at sample 0 with the clock: the blocks after the restart are the
  // first ones again, no more than 500 ms ahead of the new clock.
  const auto first_after = std::find_if(audio.begin(), audio.end(), [&](const Delivery& d) {
    return d.clock_ms > restart_ms ||
           (d.clock_ms == restart_ms && d.tick > video[kFrames - 1].tick);
  });
  ASSERT_NE(first_after, audio.end());
  EXPECT_TRUE(first_after->data == audio[0].data);
  // Every block of the first round came before.
  const size_t before = static_cast<size_t>(first_after - audio.begin());
  EXPECT_EQ(before, static_cast<size_t>(kBlocks));
  for (size_t j = before; j < audio.size(); ++j) {
    const int64_t position_ms = static_cast<int64_t>(j - before) * 100;
    EXPECT_LE(position_ms - (audio[j].clock_ms - restart_ms), kAudioLeadMs) << j;
  }
  EXPECT_GT(restart_ms - start_ms, 1900);
  player_.Stop();
  EXPECT_FALSE(player_.Running());
}

TEST_F(AviPlayerTest, StartingAgainStopsTheRunningPlaybackAndANameChangeJoinsIt) {
  player_.SetName(AviFiles::Get().Path("t.avi"));
  ASSERT_TRUE(player_.Start());
  ASSERT_TRUE(Run(5));
  // The second start ends the first thread before its own runs: one thread at a time.
  ASSERT_TRUE(player_.Start());
  EXPECT_EQ(tick_source_.ends(), 1u);
  ASSERT_TRUE(Run(5));
  ASSERT_FALSE(deliveries_.empty());
  EXPECT_EQ(deliveries_.front().playback, 0u);
  EXPECT_EQ(deliveries_.back().playback, 1u);
  // The second one starts from the beginning.
  const std::vector<Delivery> video = Of(true);
  const auto second =
      std::find_if(video.begin(), video.end(), [&](const Delivery& d) { return d.playback == 1; });
  ASSERT_NE(second, video.end());
  EXPECT_TRUE(second->data == video.front().data);

  // A new name while it plays: the thread has ended when the file is changed.
  player_.SetName(AviFiles::Get().Path("short_video.avi"));
  EXPECT_EQ(tick_source_.ends(), 2u);
  EXPECT_FALSE(player_.Running());
  EXPECT_TRUE(player_.Opened());
  // A name that does not open leaves nothing to start.
  player_.SetName(AviFiles::Get().Path("silent.avi"));
  EXPECT_FALSE(player_.Opened());
  EXPECT_FALSE(player_.Start());
  EXPECT_FALSE(player_.Running());
}

TEST_F(AviPlayerTest, TruncatedAndCorruptedFilesFailOrEndCleanly) {
  const std::vector<uint8_t> whole = ReadFile(AviFiles::Get().Path("t.avi"));
  ASSERT_GT(whole.size(), 100000u);
  kx::testing::TempDir dir("kx-avi-broken");
  struct Case {
    const char* what;
    size_t keep;        // bytes kept from the start
    size_t corrupt_at;  // where 64 bytes are overwritten (past the end: none)
  };
  const size_t size = whole.size();
  const Case cases[] = {
      {"empty", 0, SIZE_MAX},
      {"the header only", 200, SIZE_MAX},
      {"cut in the headers", 2000, SIZE_MAX},
      {"cut in the first frame", 30000, SIZE_MAX},
      {"half", size / 2, SIZE_MAX},
      {"without its index", size - 1000, SIZE_MAX},
      {"headers overwritten", size, 40},
      {"stream header overwritten", size, 150},
      {"a chunk header overwritten", size, 8000},
      {"the middle overwritten", size, size / 2},
      {"the index overwritten", size, size - 600},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(c.keep));
    for (size_t i = c.corrupt_at; i < bytes.size() && i < c.corrupt_at + 64; ++i) {
      bytes[i] = static_cast<uint8_t>(0xA5 ^ (i * 31));
    }
    const std::string path = dir.path() + "/broken.avi";
    WriteFile(path, bytes);
    // From memory as from the file.
    TAVIFile memory;
    const bool opened = memory.OpenMemory(bytes);
    std::vector<uint8_t> sample;
    uint32_t frames = 0;
    for (int i = 0; opened && i < kMaxTicks &&
                    (memory.ReadVideo(&sample) || memory.ReadAudio(&sample, &frames));
         ++i) {
    }
    player_.SetName("");
    player_.SetName(path);
    EXPECT_EQ(player_.Opened(), opened);
    if (!player_.Opened()) continue;
    player_.SetPlayType(ptLinear);
    ASSERT_TRUE(player_.Start());
    EXPECT_FALSE(Run(kMaxTicks)) << "the playback did not end";
    EXPECT_FALSE(player_.Running());
  }
}

}  // namespace
}  // namespace brisvane::testing
