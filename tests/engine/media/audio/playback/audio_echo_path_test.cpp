// The whole echo path on the virtual backend: a player plays a far talker's GSM packets on the
// loudspeaker, a room path carries them into the microphone (with noise 35 dB below the echo),
// and the recorder hands each recorded block to the real echo control. At every device
// latency and read delay, in modes 1 and 2, the far stretch the control compares a near block
// with must hold that block's echo, and the echo must come down as far as the canceller takes
// it on its own fixture.
//
// Also: the mouth-to-ear delay of the local path in real time (recorder straight into a
// player), measured and reported.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/process/process_settings.h"
#include "engine/media/audio/capture/audio_recorder.h"
#include "engine/media/audio/codec/gsm_encoder.h"
#include "engine/media/audio/codec/pcm_format.h"
#include "engine/media/audio/echo/echo_control.h"
#include "engine/media/audio/playback/audio_player.h"
#include "platform/audio/virtual_audio_backend.h"
#include "platform/sys/manual_clock.h"
#include "platform/sys/seeded_random.h"
#include "platform/sys/system_clock.h"
#include "platform/sys/system_random.h"
#include "tests/engine/media/audio/capture/capture_fixture.h"
#include "tests/engine/media/audio/echo/synthetic_echo_room.h"
#include "tests/platform/audio/wave_test_blocks.h"

namespace morvelta::test {
namespace {

constexpr int kRate = 8000;
constexpr int kN = 960;
constexpr int kBlockMs = 120;
constexpr int kStepMs = 5;
constexpr int kRoomDelayMs = 2;
constexpr double kEchoGain = 2.0;
constexpr double kTalkerRms = 3000.0;
constexpr double kEchoToNoiseDb = 35.0;
// Near blocks: calibration to 40, processing from 41, the canceller settles, then measured.
constexpr int kFirstMeasured = 81;
constexpr int kLastMeasured = 180;

// The real echo control, with what each call saw.
class WatchedEchoControl : public EchoControlInterface {
 public:
  struct Near {
    uint32_t capture_ms;
    double energy_in;
    double energy_out;
    int32_t offset;          // where the far stretch started, -1 before processing
    int32_t write_position;  // the ring's, after the call
    int64_t far_samples;     // far samples written so far
  };

  explicit WatchedEchoControl(EchoControl& control) : control_(control) {}

  void Open(int32_t samples, int32_t ms) override { control_.Open(samples, ms); }
  void Close() override { control_.Close(); }
  void SetMode(uint32_t mode) override { control_.SetMode(mode); }
  void PutFarEnd(std::span<int16_t> samples, int32_t delay_ms) override {
    control_.PutFarEnd(samples, delay_ms);
    far_samples_ += static_cast<int64_t>(samples.size());
  }
  void ProcessNearEnd(std::span<int16_t> samples, uint32_t now_ms) override {
    const double in = Energy(samples);
    const int32_t before = control_.last_far_offset();
    control_.ProcessNearEnd(samples, now_ms);
    const int32_t after = control_.last_far_offset();
    near_.push_back({now_ms, in, Energy(samples), after != before ? after : -1,
                     control_.far_write_position(), far_samples_});
  }

  const std::vector<Near>& near() const { return near_; }

 private:
  EchoControl& control_;
  int64_t far_samples_ = 0;
  std::vector<Near> near_;
};

struct PathCase {
  int latency_blocks;
  int read_delay_ms;
  uint32_t mode;
};

struct PathResult {
  double erle_db = 0;
  double min_lead_ms = std::numeric_limits<double>::max();
  double max_lead_ms = std::numeric_limits<double>::lowest();
  int processed = 0;
};

PathResult RunPath(const PathCase& c) {
  kx::ManualClock clock(1000000);
  kx::SeededRandom random(77);
  kx::VirtualAudioBackend backend(clock, random);
  kx::VirtualDevice speaker("speaker");
  speaker.latency_ms = c.latency_blocks * kBlockMs;
  kx::VirtualDevice mic("mic");
  mic.latency_ms = c.latency_blocks * kBlockMs;
  backend.SetDevices(kx::AudioDirection::kPlayback, {speaker});
  backend.SetDevices(kx::AudioDirection::kCapture, {mic});
  const double noise_rms = kTalkerRms * kEchoGain * std::pow(10.0, -kEchoToNoiseDb / 20.0);
  backend.AddRoomPath({0, 0, kRoomDelayMs, kEchoGain, noise_rms});

  EchoControl control(clock, random);
  control.SetMode(c.mode);
  WatchedEchoControl echo(control);
  ProcessSettings settings;
  AudioPlayer player(backend, echo, settings, clock, random);
  AudioRecorder recorder(backend, echo);
  const MediaFormat format = AudioFormat(kRate, kAudioTagGsm610, 2 * kN);
  EXPECT_TRUE(player.Open(0, &format));
  EXPECT_TRUE(recorder.Open(0, &format));
  recorder.Start();

  SpeechLikeSource talker(kRate, kTalkerRms, 8, 31);
  GsmEncoder encoder;
  EXPECT_EQ(encoder.Open(PcmFormat{}), 0);
  std::vector<int16_t> far(kN);
  std::array<uint8_t, 4096> packet{};
  std::array<uint8_t, 4096> sent{};
  const int64_t start = clock.Now().count();
  int64_t next_packet = start;
  int64_t read_at = -1;
  while (static_cast<int>(echo.near().size()) < kLastMeasured) {
    backend.Pump();
    const int64_t now = clock.Now().count();
    if (now >= next_packet) {
      talker.Fill(far);
      const int bytes = encoder.Convert(reinterpret_cast<const uint8_t*>(far.data()), 2 * kN,
                                        packet.data(), packet.size());
      player.Play(packet.data(), static_cast<size_t>(bytes));
      next_packet += kBlockMs;
    }
    if (player.block_event().Wait(0)) player.Fill();
    // The send thread wakes on the block event and reads late, all there is at once.
    if (read_at < 0 && recorder.block_event().Wait(0)) read_at = now + c.read_delay_ms;
    if (read_at >= 0 && now >= read_at) {
      while (recorder.Read(sent) > 0) {
      }
      read_at = -1;
    }
    if (now - start > 60000) break;  // a broken path must not hang the test
    clock.Advance(std::chrono::milliseconds(kStepMs));
  }

  // Where the far each processed near block is compared with lies in heard time, against where
  // its echo came from. The canceller compares a near block with the far before the stretch it
  // is handed (it keeps the previous stretch), one block earlier than the stretch's start.
  const std::vector<kx::VirtualPlayedBlock> played = backend.PlayedBlocks(0);
  const int64_t history = int64_t{EchoControl::kRingBlocks} * kN;
  PathResult result;
  double in = 0;
  double out = 0;
  const std::vector<WatchedEchoControl::Near>& near = echo.near();
  for (size_t i = 0; i < near.size(); ++i) {
    const int k = static_cast<int>(i) + 1;
    const WatchedEchoControl::Near& n = near[i];
    if (k >= kFirstMeasured && k <= kLastMeasured) {
      in += n.energy_in;
      out += n.energy_out;
    }
    if (k < static_cast<int>(EchoControl::kFirstProcessedNearBlock) || n.offset < 0) continue;
    int64_t back = n.write_position - n.offset;
    if (back < 0) back += history;
    // The absolute far sample the comparison starts at.
    const int64_t stretch = n.far_samples - back - kN;
    const size_t block = static_cast<size_t>(stretch / kN);
    if (stretch < 0 || block >= played.size()) {
      ADD_FAILURE() << "near block " << k << ": stretch outside what was played";
      continue;
    }
    const double stretch_heard_ms =
        static_cast<double>(played[block].first_sample_ms) + (stretch % kN) * 1000.0 / kRate;
    const double near_first_ms = n.capture_ms - (kN - 1) * 1000.0 / kRate;
    const double lead = near_first_ms - kRoomDelayMs - stretch_heard_ms;
    result.min_lead_ms = std::min(result.min_lead_ms, lead);
    result.max_lead_ms = std::max(result.max_lead_ms, lead);
    ++result.processed;
  }
  result.erle_db = DecibelRatio(in, out);
  return result;
}

TEST(AudioEchoPathTest, TheEchoLiesInsideTheFarStretchAtEveryLatency) {
  std::string report;
  for (uint32_t mode : {1u, 2u}) {
    for (int latency : {0, 1, 3}) {
      for (int read_delay : {0, kBlockMs / 2, 2 * kBlockMs}) {
        const PathCase c{latency, read_delay, mode};
        const std::string name = "mode " + std::to_string(mode) + ", latency " +
                                 std::to_string(latency) + " blocks, read delay " +
                                 std::to_string(read_delay) + " ms";
        SCOPED_TRACE(name);
        const PathResult r = RunPath(c);
        char line[200];
        std::snprintf(line, sizeof line, "%s: ERLE %.1f dB, far lead %.1f..%.1f ms (%d blocks)\n",
                      name.c_str(), r.erle_db, r.min_lead_ms, r.max_lead_ms, r.processed);
        report += line;
        RecordProperty("mode" + std::to_string(mode) + "_latency" + std::to_string(latency) +
                           "_read" + std::to_string(read_delay) + "_erle_db",
                       std::to_string(r.erle_db));
        EXPECT_GE(r.processed, kLastMeasured - 45);
        // The far compared starts at or before the echo's source, and within half a block.
        EXPECT_GE(r.min_lead_ms, 0.0);
        EXPECT_LE(r.max_lead_ms, kBlockMs / 2);
        EXPECT_GE(r.erle_db, 10.0);
      }
    }
  }
  std::printf("%s", report.c_str());
}

// Real time: a click recorded by the recorder and played by a player in one process.
TEST(AudioEchoPathTest, MouthToEarDelayOfTheLocalPath) {
  kx::VirtualAudioBackend backend(kx::SystemClock::Get(), kx::SystemRandom::Get());
  const int64_t click_ms = kx::SystemClock::Get().Now().count() + 1000;
  backend.SetInputScript(0, [click_ms](double first_ms, double step_ms, std::span<int16_t> out) {
    for (size_t i = 0; i < out.size(); ++i) {
      const double t = first_ms + static_cast<double>(i) * step_ms;
      out[i] = t >= click_ms && t < click_ms + 5 ? 20000 : 0;
    }
  });
  ASSERT_TRUE(backend.StartPumpThread(std::chrono::milliseconds(1)));
  EchoControlInterface no_echo;
  ProcessSettings settings;
  AudioRecorder recorder(backend, no_echo);
  AudioPlayer player(backend, no_echo, settings, kx::SystemClock::Get(), kx::SystemRandom::Get());
  const MediaFormat format = AudioFormat(kRate, kAudioTagGsm610, 2 * kN);
  ASSERT_TRUE(player.Open(0, &format));
  ASSERT_TRUE(recorder.Open(0, &format));
  ASSERT_TRUE(recorder.Start());
  std::array<uint8_t, 4096> packet{};
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(2200);
  while (std::chrono::steady_clock::now() < until) {
    if (recorder.block_event().Wait(10)) {
      int bytes = 0;
      while ((bytes = recorder.Read(packet)) > 0)
        player.Play(packet.data(), static_cast<size_t>(bytes));
    }
    if (player.block_event().Wait(0)) player.Fill();
  }
  const int64_t target = AudioPlayer::TargetDelayMs(2 * kN, 2 * kRate, player.margin_ms(), 1);
  recorder.Close();
  player.Close();
  backend.StopPumpThread();
  const std::vector<int16_t> heard = kx::testing::Samples(backend.Recording(0));
  const int64_t heard_start = backend.RecordingStartMs(0);
  ASSERT_GE(heard_start, 0);
  size_t loudest = 0;
  for (size_t i = 0; i < heard.size(); ++i) {
    if (std::abs(heard[i]) > std::abs(heard[loudest])) loudest = i;
  }
  ASSERT_GT(std::abs(heard[loudest]), 5000);
  const double delay_ms =
      static_cast<double>(heard_start) + loudest * 1000.0 / kRate - static_cast<double>(click_ms);
  RecordProperty("mouth_to_ear_ms", std::to_string(delay_ms));
  std::printf("mouth to ear: %.1f ms (block %d ms, target delay %lld ms)\n", delay_ms, kBlockMs,
              static_cast<long long>(target));
  // At least the block the click waited in, at most that plus the player's target delay and
  // a block of slack for the real-time pumping.
  EXPECT_GE(delay_ms, 0);
  EXPECT_LE(delay_ms, kBlockMs + target + kBlockMs);
}

}  // namespace
}  // namespace morvelta::test
