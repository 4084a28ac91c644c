// The player on the virtual backend with a hand-driven clock: the start skip, the drop of
// silent frames, the comfort-noise fill, the far end handed to the echo control, and what it
// refuses.

#include "engine/media/audio/playback/audio_player.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "engine/media/audio/playback/render_audio_node.h"
#include "tests/engine/media/audio/playback/player_fixture.h"

namespace morvelta::test {
namespace {

constexpr int kBlockMs = 120;
const MediaFormat kGsm = AudioFormat(8000, kAudioTagGsm610, 1920);

TEST_F(PlayerTest, SkipsTheFirstFramesAfterEachOpenByJitterMode) {
  PacketMaker maker(kAudioTagGsm610);
  const std::vector<uint8_t> packet = maker.Loud(960);
  for (int lmode : {1, 0, 3}) {
    SCOPED_TRACE("LMode " + std::to_string(lmode));
    settings_.set_lmode(lmode);
    for (int round = 0; round < 2; ++round) {
      ASSERT_TRUE(player_.Open(kx::kDefaultAudioDevice, &kGsm));
      const size_t far_before = echo_.far().size();
      for (int k = 0; k < 8; ++k) {
        ASSERT_EQ(Play(packet), 1);
        Advance(kBlockMs);
      }
      const size_t skipped = lmode != 0 ? 5 : 1;
      EXPECT_EQ(echo_.far().size() - far_before, 8 - skipped);
      EXPECT_EQ(player_.block_counter(), 8);
      player_.Close();
    }
  }
}

TEST_F(PlayerTest, DropsASilentFrameWhenTooMuchIsQueuedButNotTwoWithin300Ms) {
  // A long output latency: nothing is heard while the test runs, so the queue only grows.
  SetOutputLatency(60000);
  PacketMaker maker(kAudioTagGsm610);
  const std::vector<uint8_t> silence = maker.Silence(960);
  ASSERT_TRUE(player_.Open(0, &kGsm));
  struct Step {
    int at_ms;  // after the open
    bool played;
  };
  // Regular arrivals: no jitter, a margin of 0, a target of 154 ms; the queue passes it after
  // the skipped frames. Nothing is dropped in the first 2000 ms after the open (the last fill).
  std::vector<Step> steps;
  for (int k = 0; k < 5; ++k) steps.push_back({k * kBlockMs, false});  // skipped
  for (int k = 5; k <= 16; ++k) steps.push_back({k * kBlockMs, true});
  steps.push_back({17 * kBlockMs, false});  // 2040 ms: dropped
  steps.push_back({18 * kBlockMs, true});   // 120 ms after the drop
  steps.push_back({19 * kBlockMs, true});   // 240 ms
  steps.push_back({20 * kBlockMs, false});  // 360 ms: dropped again
  int written = 0;
  for (const Step& s : steps) {
    SCOPED_TRACE(s.at_ms);
    clock_.SetMs(50000 + s.at_ms);
    backend_.Pump();
    const int32_t queued = player_.QueuedMs();
    EXPECT_EQ(queued, written * kBlockMs);
    ASSERT_EQ(Play(silence), 1);
    if (s.played) ++written;
    EXPECT_EQ(static_cast<int>(echo_.far().size()), written);
    // From the sixth frame placed on, the series fits a line: no jitter, no margin.
    if (s.at_ms >= 10 * kBlockMs) {
      EXPECT_EQ(player_.margin_ms(), 0);
    }
  }
  EXPECT_GT(player_.QueuedMs(), AudioPlayer::TargetDelayMs(1920, 16000, 0, 1));

  // Voice is never dropped.
  const std::vector<uint8_t> loud = maker.Loud(960);
  clock_.SetMs(50000 + 21 * kBlockMs);
  ASSERT_EQ(Play(loud), 1);
  EXPECT_EQ(static_cast<int>(echo_.far().size()), written + 1);
}

// After a stall of the path its backlog comes at once: packets on the heels of one another
// are dropped, voice or not, once the target and a block are queued, and they do not count as
// arrivals (the jitter, and so the target, stays what it was); the live packets after them
// play at the delay of before.
TEST_F(PlayerTest, ABacklogReleasedAtOnceIsDroppedBeyondTheTarget) {
  PacketMaker maker(kAudioTagGsm610);
  const std::vector<uint8_t> loud = maker.Loud(960);
  ASSERT_TRUE(player_.Open(0, &kGsm));
  for (int k = 0; k < 20; ++k) {
    ASSERT_EQ(Play(loud), 1);
    Advance(kBlockMs);
  }
  const int32_t margin = player_.margin_ms();
  const int32_t target = AudioPlayer::TargetDelayMs(1920, 16000, margin, 1);
  Advance(20000);
  const size_t far_before = echo_.far().size();
  // 20 s of packets within the same millisecond.
  for (int k = 0; k < 20000 / kBlockMs; ++k) ASSERT_EQ(Play(loud), 1);
  const auto burst_played = static_cast<int32_t>(echo_.far().size() - far_before);
  EXPECT_LE(player_.QueuedMs(), target + 2 * kBlockMs);
  EXPECT_GE(burst_played, 1);
  EXPECT_LE(burst_played * kBlockMs, target + 2 * kBlockMs);
  EXPECT_EQ(player_.arrivals(), burst_played);  // the series was cleared by the silence
  // Live again: every packet is played and the queue stays where the burst left it.
  const int32_t queued_after_burst = player_.QueuedMs();
  for (int k = 0; k < 20; ++k) {
    Advance(kBlockMs);
    const size_t far = echo_.far().size();
    ASSERT_EQ(Play(loud), 1);
    EXPECT_EQ(echo_.far().size(), far + 1) << k;
    EXPECT_LE(player_.QueuedMs(), queued_after_burst) << k;
  }
}

TEST_F(PlayerTest, DropsNothingWhileTheQueueIsBelowTheTarget) {
  PacketMaker maker(kAudioTagGsm610);
  const std::vector<uint8_t> silence = maker.Silence(960);
  ASSERT_TRUE(player_.Open(0, &kGsm));
  for (int k = 0; k < 40; ++k) {
    ASSERT_EQ(Play(silence), 1);
    Advance(kBlockMs);
  }
  EXPECT_EQ(echo_.far().size(), 35u);
}

TEST_F(PlayerTest, TargetDelayFollowsTheJitterModeAndStopsAt5333) {
  struct Case {
    int32_t frame_bytes;
    int32_t bytes_per_second;
    int32_t margin;
    int32_t lmode;
    int32_t target;
  };
  const Case cases[] = {
      {1920, 16000, 300, 1, 154 + 300}, {1920, 16000, 0, 1, 154},
      {1920, 16000, 300, 0, 360 + 800}, {5760, 16000, 4000, 1, 463 + 4000},
      {5760, 16000, 4000, 0, 5333},     {1920, 16000, 100000, 2, 5333},
      {16000, 44100, 0, 1, 466},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AudioPlayer::TargetDelayMs(c.frame_bytes, c.bytes_per_second, c.margin, c.lmode),
              c.target);
  }
}

TEST_F(PlayerTest, TheArrivalSeriesIsClearedAfterEightSilentSeconds) {
  PacketMaker maker(kAudioTagGsm610);
  const std::vector<uint8_t> packet = maker.Loud(960);
  ASSERT_TRUE(player_.Open(0, &kGsm));
  for (int k = 0; k < 10; ++k) {
    Play(packet);
    Advance(kBlockMs);
  }
  EXPECT_EQ(player_.arrivals(), 5);
  Advance(8000 - kBlockMs);
  Play(packet);
  EXPECT_EQ(player_.arrivals(), 6);  // exactly 8000 ms: kept
  Advance(8001);
  Play(packet);
  EXPECT_EQ(player_.arrivals(), 1);
}

TEST_F(PlayerTest, FillPlaysComfortNoiseOnlyWhileTheQueueRunsDryAndTheStreamIsActive) {
  PacketMaker maker(kAudioTagGsm610);
  const std::vector<uint8_t> packet = maker.Loud(960);
  ASSERT_TRUE(player_.Open(0, &kGsm));
  player_.Fill();  // nothing played yet
  EXPECT_EQ(echo_.far().size(), 0u);
  // Six frames: five skipped, one written.
  for (int k = 0; k < 6; ++k) Play(packet);
  ASSERT_EQ(echo_.far().size(), 1u);
  ASSERT_EQ(player_.queued_blocks(), 1);
  // One block queued and a margin of 300 ms (no jitter measured yet): a fill goes on.
  player_.Fill();
  EXPECT_EQ(echo_.far().size(), 2u);
  // Two queued: nothing.
  player_.Fill();
  EXPECT_EQ(echo_.far().size(), 2u);
  Advance(2 * kBlockMs);
  EXPECT_EQ(player_.queued_blocks(), 0);
  player_.Fill();
  EXPECT_EQ(echo_.far().size(), 3u);

  // With regular arrivals the margin falls to 0: one block queued is then enough.
  ASSERT_TRUE(player_.Open(0, &kGsm));
  for (int k = 0; k < 11; ++k) {
    Advance(kBlockMs);
    Play(packet);
  }
  ASSERT_EQ(player_.margin_ms(), 0);
  Advance(kBlockMs - 10);
  ASSERT_EQ(player_.queued_blocks(), 1);
  const size_t before = echo_.far().size();
  player_.Fill();
  EXPECT_EQ(echo_.far().size(), before);
  Advance(10);
  ASSERT_EQ(player_.queued_blocks(), 0);
  player_.Fill();
  EXPECT_EQ(echo_.far().size(), before + 1);

  // The fill goes on up to 2000 ms after the last packet, and stops after that.
  Advance(2000 - kBlockMs);
  ASSERT_EQ(player_.queued_blocks(), 0);
  player_.Fill();
  EXPECT_EQ(echo_.far().size(), before + 2);
  Advance(kBlockMs + 1);
  ASSERT_EQ(player_.queued_blocks(), 0);
  player_.Fill();
  EXPECT_EQ(echo_.far().size(), before + 2);
}

TEST_F(PlayerTest, TheFarEndGetsEachBlockWithTheTimeUntilItIsHeard) {
  SetOutputLatency(40);
  PacketMaker maker(kAudioTagGsm610);
  ASSERT_TRUE(player_.Open(0, &kGsm));
  ASSERT_EQ(Play(maker.Loud(960 * 5)), 1);  // five frames in one packet, all skipped
  EXPECT_EQ(echo_.far().size(), 0u);
  ASSERT_EQ(Play(maker.Loud(960 * 3)), 1);  // three written
  const std::vector<SpyEchoControl::Block> far = echo_.far();
  ASSERT_EQ(far.size(), 3u);
  // Q is taken once per packet: 0 before it, so every block gets one block's duration.
  for (const auto& block : far) EXPECT_EQ(block.time, kBlockMs);
  Advance(60);
  ASSERT_EQ(player_.QueuedMs(), 3 * kBlockMs - 20);
  ASSERT_EQ(Play(maker.Loud(960)), 1);
  EXPECT_EQ(echo_.far().back().time, 3 * kBlockMs - 20 + kBlockMs);
  // The gain is applied before the echo control sees the block.
  player_.set_gain(14);
  Play(maker.Loud(960));
  const std::vector<SpyEchoControl::Block> gained = echo_.far();
  for (int16_t s : gained.back().samples) ASSERT_EQ(s, 0);
  EXPECT_EQ(player_.level(), 0u);
}

TEST_F(PlayerTest, RefusesFormatsItCannotBound) {
  const MediaFormat refused[] = {
      AudioFormat(16000, kAudioTagGsm610, 1920), AudioFormat(8000, 0, 1920),
      AudioFormat(8000, kAudioTagMuLaw, 960),    AudioFormat(8000, kAudioTagGsm610, 0),
      AudioFormat(8000, kAudioTagGsm610, 641),   AudioFormat(8000, kAudioTagG7231, 1000),
      AudioFormat(8000, kAudioTagG7231, 6240),   AudioFormat(8000, kAudioTagGsm610, 0x80000000u),
  };
  ASSERT_TRUE(player_.Open(0, &kGsm));
  for (const MediaFormat& f : refused) {
    SCOPED_TRACE(f.audio_block_bytes);
    EXPECT_FALSE(player_.Open(0, &f));
    EXPECT_TRUE(player_.opened());
    EXPECT_EQ(player_.block_count(), 66);
  }
  player_.Close();
  for (const MediaFormat& f : refused) EXPECT_FALSE(player_.Open(0, &f));
  EXPECT_FALSE(player_.Open(0, nullptr));
  EXPECT_FALSE(player_.opened());
  // A name the list does not hold.
  EXPECT_FALSE(player_.Open(-2, &kGsm));
  EXPECT_EQ(Play(std::vector<uint8_t>(65, 0)), 0);
  player_.Fill();
  EXPECT_EQ(player_.QueuedMs(), 0);
  EXPECT_EQ(backend_.OpenHandles(), 0);
}

TEST_F(PlayerTest, HugePacketsStayInsideTheScratchBuffer) {
  struct Case {
    const char* name;
    MediaFormat format;
    std::vector<uint8_t> packet;
  };
  // One-byte G.723.1 frames (type 3) each decode to 480 bytes: 31 MB for 65,500 bytes.
  const Case cases[] = {
      {"G.723.1 one-byte frames", AudioFormat(8000, kAudioTagG7231, 1920),
       std::vector<uint8_t>(65500, 0x03)},
      {"GSM blocks", kGsm, std::vector<uint8_t>(65500, 0x5A)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(player_.Open(0, &c.format));
    EXPECT_EQ(player_.Play(c.packet.data(), c.packet.size()), 1);
    EXPECT_EQ(player_.Play(c.packet.data(), c.packet.size()), 1);
    player_.Close();
  }
}

TEST_F(PlayerTest, QueuedMsIsReadOnAnotherThreadWhilePlayAndFillRun) {
  PacketMaker maker(kAudioTagGsm610);
  const std::vector<uint8_t> packet = maker.Loud(960);
  ASSERT_TRUE(player_.Open(0, &kGsm));
  std::atomic<bool> done{false};
  std::atomic<int64_t> reads{0};
  std::thread playout([&] {
    while (!done.load()) {
      const int32_t queued = player_.QueuedMs();
      EXPECT_GE(queued, 0);
      EXPECT_LE(queued, 8000);
      ++reads;
    }
  });
  for (int k = 0; k < 300; ++k) {
    Play(packet);
    player_.Fill();
    Advance(k % 3 == 0 ? 0 : 100);
  }
  done = true;
  playout.join();
  EXPECT_GT(reads.load(), 0);
}

TEST_F(PlayerTest, RenderAudioNodeSetsTheGainAndAnswersTheQuality) {
  RenderAudioNode node(nullptr, backend_, echo_, settings_, clock_, random_);
  struct Case {
    int op;
    const char* command;
    kx::Variant value;
    int result;
  };
  const Case cases[] = {
      {kOpSet, "Volume", kx::Variant::I4(0x12345), kNodeDone},
      {kOpGet, "Volume", kx::Variant(), kNodeUnknownCommand},
      {kOpSet, "Volume", kx::Variant::Bstr("loud"), kNodeBadArgument},
      {kOpGet, "AudioQuality", kx::Variant(), kNodeDone},
      {kOpSet, "AudioQuality", kx::Variant::I4(1), kNodeUnknownCommand},
      {kOpExecute, "Play", kx::Variant(), kNodeUnknownCommand},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    kx::Variant value = c.value;
    EXPECT_EQ(node.OnCommand(c.op, c.command, &value), c.result);
    if (std::string(c.command) == "AudioQuality" && c.result == kNodeDone) {
      EXPECT_EQ(value, kx::Variant::Int(2));
    }
  }
  EXPECT_EQ(node.player().gain(), 0x2345u);
  kx::Variant minus = kx::Variant::I4(-1);
  node.OnCommand(kOpSet, "Volume", &minus);
  EXPECT_EQ(node.player().gain(), 0xFFFFu);
}

}  // namespace
}  // namespace morvelta::test
