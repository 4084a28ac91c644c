// The echo control on a synthetic room: after the calibration the echo must come down
// clearly in every mode, and a near talker alone must come through.

#include <gtest/gtest.h>

#include <vector>

#include "engine/media/audio/echo/echo_control.h"
#include "platform/sys/manual_clock.h"
#include "platform/sys/seeded_random.h"
#include "tests/engine/media/audio/echo/echo_timeline.h"
#include "tests/engine/media/audio/echo/synthetic_echo_room.h"

namespace morvelta::test {
namespace {

// One more than the 40 near blocks that pass unprocessed, so the canceller has handled its first
// block when settling begins.
constexpr int kCalibrationBlocks = 41;
// The far floor starts high and falls to the far signal's level over the first blocks.
constexpr int kSettlingBlocks = 40;
constexpr int kMeasuredBlocks = 100;
// The timeline plays a far block one step after it is handed over, so the first silent step still
// plays speech. The second holds the room's remainder, 128 + 240 samples or 46 ms, and the third
// is free of echo.
constexpr int kEchoTailBlocks = 3;
constexpr int kNearOnlyBlocks = 30;

struct Case {
  const char* name;
  uint32_t mode;
  // Seeds both the room's signals and the control's random source, so a case repeats exactly.
  uint32_t seed;
};

class EchoErleTest : public ::testing::TestWithParam<Case> {};

TEST_P(EchoErleTest, EchoIsReducedAndNearTalkPasses) {
  EchoScene scene;
  scene.seed = GetParam().seed;
  SyntheticEchoRoom room(scene);
  kx::ManualClock clock(5000);
  kx::SeededRandom random(GetParam().seed);
  EchoControl control(clock, random);
  control.SetMode(GetParam().mode);
  control.Open(scene.block_samples, scene.block_samples * 1000 / scene.rate_hz);
  EchoTimeline timeline(room, control, clock);

  for (int i = 0; i < kCalibrationBlocks + kSettlingBlocks; ++i) {
    timeline.Step(room.NextFarSpeech());
  }

  // Energies are summed over all measured blocks before the ratio is taken, so loud syllables
  // count most and pauses cannot distort the result.
  double echo_in = 0.0;
  double echo_out = 0.0;
  for (int i = 0; i < kMeasuredBlocks; ++i) {
    const TimelineStep step = timeline.Step(room.NextFarSpeech());
    echo_in += Energy(step.mic);
    echo_out += Energy(step.out);
  }
  const double erle_db = DecibelRatio(echo_in, echo_out);

  const std::vector<int16_t> silence(scene.block_samples, 0);
  for (int i = 0; i < kEchoTailBlocks; ++i) timeline.Step(silence);
  double near_in = 0.0;
  double near_out = 0.0;
  for (int i = 0; i < kNearOnlyBlocks; ++i) {
    const std::vector<int16_t> talker = room.NextNearSpeech();
    const TimelineStep step = timeline.Step(silence, talker);
    near_in += Energy(step.mic);
    near_out += Energy(step.out);
  }
  // Output over input here, the reverse of the echo ratio: a talker who loses energy gives a
  // negative value. The limits of 3 dB either way allow about half to twice the energy.
  const double near_change_db = DecibelRatio(near_out, near_in);

  RecordProperty("erle_db", std::to_string(erle_db));
  RecordProperty("near_change_db", std::to_string(near_change_db));
  // 10 dB means that at most a tenth of the microphone's energy is left, background noise
  // included.
  EXPECT_GE(erle_db, 10.0);
  EXPECT_GE(near_change_db, -3.0);
  EXPECT_LE(near_change_db, 3.0);
}

INSTANTIATE_TEST_SUITE_P(Modes, EchoErleTest,
                         ::testing::Values(Case{"mode1", 1, 21}, Case{"mode2", 2, 22},
                                           Case{"mode3", 3, 23}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace morvelta::test
