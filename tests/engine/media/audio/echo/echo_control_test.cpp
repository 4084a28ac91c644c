/*
 * Drives the echo control one block at a time on a hand-driven clock and checks what happens to
 * the audio passed in, the far ring and the active state. A round in the fixture is PutFar, which
 * stamps the clock with the current tick and may rewrite the far block in place, then Near, which
 * advances the tick and processes a copy of the near block. Both use tick_, so a near block ends
 * one block after the far block of the same round was handed over. The mode is set before Open in
 * these tests, and a later SetMode on an open control restarts it. The ring arithmetic is also
 * checked directly through FarStretchStart, without any audio.
 */
#include "engine/media/audio/echo/echo_control.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <vector>

#include "platform/sys/manual_clock.h"
#include "platform/sys/seeded_random.h"

namespace morvelta {
namespace {

constexpr int kN = 960;
constexpr int kBlockMs = 120;
// Ring length in samples without the mirror. The expected values below put it at 24 blocks, 24 *
// 960 = 23040; far_ring() returns one block more, because the first block is repeated after the
// end so that a stretch can be read across it in one piece.
constexpr int kHistory = EchoControl::kRingBlocks * kN;

class EchoControlTest : public ::testing::Test {
 protected:
  std::vector<int16_t> Block(int16_t value, int n = kN) { return std::vector<int16_t>(n, value); }
  // Draws from the fixture's seeded generator, so successive calls give different blocks but each
  // run of a test sees the same ones.
  std::vector<int16_t> NoiseBlock(int amplitude = 3000) {
    std::uniform_int_distribution<int> u(-amplitude, amplitude);
    std::vector<int16_t> x(kN);
    for (int16_t& v : x) v = static_cast<int16_t>(u(rng_));
    return x;
  }
  // A far block with the usual two blocks until played, at the next tick.
  void PutFar(std::vector<int16_t>& far, int32_t delay_ms = 2 * kBlockMs) {
    // Only Near advances tick_, so tests that call PutFar repeatedly hand over all those blocks at
    // the same clock time.
    clock_.SetMs(tick_ * kBlockMs);
    control_.PutFarEnd(far, delay_ms);
  }
  // Processes a copy of `near` at the end of the current tick; returns the result.
  std::vector<int16_t> Near(const std::vector<int16_t>& near) {
    std::vector<int16_t> out = near;
    // Advances first, because the time passed on is the end of the near block: the first call
    // reports 120 ms, not 0.
    ++tick_;
    control_.ProcessNearEnd(out, static_cast<uint32_t>(tick_ * kBlockMs));
    return out;
  }

  kx::ManualClock clock_{0};
  kx::SeededRandom random_{11};
  std::mt19937 rng_{11};
  // Constructed from clock_ and random_, so it has to be declared after them.
  EchoControl control_{clock_, random_};
  int64_t tick_ = 0;
};

TEST_F(EchoControlTest, ModeZeroLeavesBothDirectionsUntouched) {
  control_.SetMode(0);
  control_.Open(kN, kBlockMs);
  EXPECT_FALSE(control_.active());
  // Fifty rounds go beyond the 40 blocks of calibration, so a calibration that started in spite of
  // mode 0 would show up.
  for (int i = 0; i < 50; ++i) {
    std::vector<int16_t> far = NoiseBlock();
    const std::vector<int16_t> far_before = far;
    PutFar(far);
    EXPECT_EQ(far, far_before);
    const std::vector<int16_t> near = NoiseBlock();
    EXPECT_EQ(Near(near), near);
  }
}

TEST_F(EchoControlTest, CalibrationPlaysSilenceThenNoiseInModesOneAndTwo) {
  for (uint32_t mode : {1u, 2u}) {
    SCOPED_TRACE(mode);
    control_.SetMode(mode);
    control_.Open(kN, kBlockMs);
    ASSERT_TRUE(control_.active());
    // The far count starts at 1: blocks 1 to 19 come back silent, 20 to 39 hold noise, and from 40
    // on the caller's audio stays as it was. Running to 45 covers both changes.
    for (int count = 1; count <= 45; ++count) {
      SCOPED_TRACE(count);
      // 5000 lies outside the noise range of -1024..1023, so an untouched block cannot be mistaken
      // for calibration noise.
      std::vector<int16_t> far = Block(5000);
      PutFar(far);
      if (count < 20) {
        EXPECT_TRUE(std::all_of(far.begin(), far.end(), [](int16_t v) { return v == 0; }));
      } else if (count < 40) {
        const auto [lo, hi] = std::minmax_element(far.begin(), far.end());
        EXPECT_GE(*lo, -1024);
        EXPECT_LE(*hi, 1023);
        // With uniform noise, 124 of the 2048 possible values lie below -900, which makes about 58
        // of the 960 samples; a narrower range would leave none.
        EXPECT_LT(*lo, -900) << "spread over the whole range";
        EXPECT_GT(*hi, 900);
      } else {
        EXPECT_EQ(far, Block(5000));
      }
    }
    control_.Close();
  }
}

TEST_F(EchoControlTest, ModeThreeAndUnknownModesReplaceNothing) {
  // A mode above 3 is still accepted and makes the control active; like mode 3 it has no
  // calibration that replaces far audio.
  for (uint32_t mode : {3u, 4u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(mode);
    control_.SetMode(mode);
    control_.Open(kN, kBlockMs);
    ASSERT_TRUE(control_.active());
    for (int count = 1; count <= 45; ++count) {
      std::vector<int16_t> far = Block(5000);
      PutFar(far);
      ASSERT_EQ(far, Block(5000)) << count;
    }
  }
}

TEST_F(EchoControlTest, NearBlocksPassUntilTheCalibrationIsDone) {
  control_.SetMode(1);
  control_.Open(kN, kBlockMs);
  // Each round supplies a far block before the near block, so missing far audio cannot be the
  // reason why the first 40 near blocks pass.
  for (int k = 1; k <= 44; ++k) {
    SCOPED_TRACE(k);
    std::vector<int16_t> far = NoiseBlock();
    PutFar(far);
    const std::vector<int16_t> near = NoiseBlock();
    if (k <= 40) {
      EXPECT_EQ(Near(near), near);
    } else {
      EXPECT_NE(Near(near), near) << "processed from block 41 on";
    }
  }
}

TEST_F(EchoControlTest, NearBlocksPassUntilTheFirstFarBlock) {
  control_.SetMode(3);
  control_.Open(kN, kBlockMs);
  for (int k = 0; k < 10; ++k) {
    const std::vector<int16_t> near = NoiseBlock();
    EXPECT_EQ(Near(near), near);
  }
  // -1 means that no far stretch has been used yet; the offset becomes 0 or more with the first
  // processed block.
  EXPECT_EQ(control_.last_far_offset(), -1);
  std::vector<int16_t> far = NoiseBlock();
  PutFar(far);
  const std::vector<int16_t> near = NoiseBlock();
  EXPECT_NE(Near(near), near);
  EXPECT_GE(control_.last_far_offset(), 0);
}

TEST_F(EchoControlTest, FarDelayOutsideTheHistoryLeavesTheBlockUnchanged) {
  struct Case {
    int32_t delay_ms;
    bool processed;
  };
  // With one block written, the stretch reaches the ring's start at a lead of 24 blocks.
  const Case cases[] = {{2 * kBlockMs, true}, {20 * kBlockMs, true},   {30 * kBlockMs, false},
                        {1 << 30, false},     {-10 * kBlockMs, false}, {-(1 << 30), false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.delay_ms);
    control_.SetMode(3);
    // Starts every case with an empty ring; otherwise far blocks from earlier cases would be in it
    // too.
    control_.Open(kN, kBlockMs);
    std::vector<int16_t> far = NoiseBlock();
    PutFar(far, c.delay_ms);
    const std::vector<int16_t> near = NoiseBlock();
    EXPECT_EQ(Near(near) != near, c.processed);
  }
}

// The start is the write position minus the lead converted to samples, plus the ring length if
// that is negative. In the first case 376 ms are 376 * 960 / 120 = 3008 samples, and 960 - 3008 +
// 23040 = 20992.
TEST(EchoControlOffset, StretchStartFromTheFarLead) {
  struct Case {
    const char* name;
    int32_t write;
    int64_t lead_ms;
    int32_t block_ms;
    int32_t n;
    int32_t want;  // -1: none
  };
  // The rounding case has a block of 5 samples in 2 ms, so a lead of 1 ms is 2.5 samples, taken as
  // 3, and the ring is 24 * 5 = 120 long: the start is 117. For the mirror, 23040 - 480 = 22560
  // leaves half of the 960-sample stretch beyond the ring's end.
  const Case cases[] = {
      {"two blocks and 16 ms back, wrapped", kN, 2 * kBlockMs + kBlockMs + 16, kBlockMs, kN,
       kN - 3008 + kHistory},
      {"rounds half up", 0, 1, 2, 5, kHistory / kN * 5 - 3},
      {"reads into the mirror", kHistory, 60, kBlockMs, kN, kHistory - kN / 2},
      {"the whole mirror", kHistory, 0, kBlockMs, kN, kHistory},
      {"exactly 23 blocks back", 0, 23 * kBlockMs, kBlockMs, kN, kN},
      {"beyond 23 blocks back", 0, 23 * kBlockMs + 1, kBlockMs, kN, -1},
      {"no duration", 0, 100, 0, kN, -1},
      {"absurd lead", kN, int64_t{1} << 40, kBlockMs, kN, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<int32_t> o =
        EchoControl::FarStretchStart(c.write, c.lead_ms, c.block_ms, c.n);
    EXPECT_EQ(o.value_or(-1), c.want);
  }
}

TEST_F(EchoControlTest, RingWrapsAndKeepsItsMirror) {
  control_.SetMode(3);
  control_.Open(kN, kBlockMs);
  // Blocks of 700 do not divide the ring, so writes straddle its end.
  int16_t next = 1;
  std::vector<int16_t> written;
  for (int i = 0; i < 40; ++i) {
    std::vector<int16_t> far(700);
    for (int16_t& v : far) {
      v = next;
      // Values run from 1 to 30000 and only 40 * 700 = 28000 are written, so none repeats and none
      // equals 0: a sample in the wrong slot cannot match by chance.
      next = static_cast<int16_t>(next % 30000 + 1);
    }
    written.insert(written.end(), far.begin(), far.end());
    PutFar(far);
    const std::vector<int16_t> ring = control_.far_ring();
    ASSERT_EQ(ring.size(), static_cast<size_t>(kHistory + kN));
    ASSERT_TRUE(std::equal(ring.begin(), ring.begin() + kN, ring.begin() + kHistory)) << i;
  }
  const size_t total = written.size();
  const int32_t write = control_.far_write_position();
  EXPECT_EQ(write, static_cast<int32_t>(total % kHistory));
  const std::vector<int16_t> ring = control_.far_ring();
  // Walks back from the newest sample through every slot once. After 28000 samples the write
  // position is 28000 - 23040 = 4960, so 5000 back is slot -40 + 23040 = 23000.
  for (int back = 1; back <= kHistory; ++back) {
    const int32_t at = (write - back + kHistory) % kHistory;
    ASSERT_EQ(ring[at], written[total - back]) << back;
  }
}

TEST_F(EchoControlTest, OverLongFarBlockKeepsItsLastHistory) {
  control_.SetMode(3);
  control_.Open(kN, kBlockMs);
  // Of these 28800 samples only the last 23040 fit, so the ring must begin with sample 5760, which
  // is 6 * kN.
  std::vector<int16_t> far(30 * kN);
  for (size_t i = 0; i < far.size(); ++i) far[i] = static_cast<int16_t>(i % 32000);
  PutFar(far);
  const std::vector<int16_t> ring = control_.far_ring();
  ASSERT_EQ(ring.size(), static_cast<size_t>(kHistory + kN));
  for (int i = 0; i < kHistory; ++i) {
    ASSERT_EQ(ring[i], static_cast<int16_t>((6 * kN + i) % 32000)) << i;
  }
  EXPECT_TRUE(std::equal(ring.begin(), ring.begin() + kN, ring.begin() + kHistory));
  EXPECT_EQ(control_.far_write_position(), kHistory) << "a write ending at the end stays there";
  std::vector<int16_t> one(1, 7);
  PutFar(one);
  EXPECT_EQ(control_.far_write_position(), 1) << "the next write wraps";
  EXPECT_EQ(control_.far_ring()[kHistory], 7) << "and is mirrored";
}

TEST_F(EchoControlTest, BlockSizesTheCoreCannotHandlePassUnchanged) {
  struct Case {
    int32_t n;
    int32_t ms;
  };
  const Case cases[] = {{240, 30},       {720, 90}, {767, 96},      {6016, 272}, {7938, 360},
                        {1 << 30, 1000}, {kN, -5},  {-5, kBlockMs}, {0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.n << " samples in " << c.ms << " ms");
    EchoControl control(clock_, random_);  // fresh: no earlier sizes to keep
    control.SetMode(1);
    control.Open(c.n, c.ms);
    EXPECT_FALSE(control.active());
    // In mode 1 an active control would silence its first far block, so an unchanged block shows
    // that calibration did not start.
    std::vector<int16_t> far = Block(1234, 1000);
    control.PutFarEnd(far, 100);
    EXPECT_EQ(far, Block(1234, 1000)) << "not silenced";
    // The near block has the size given to Open where that is practical. For 1 << 30 samples it
    // would take 2 GiB, and a negative size cannot make a vector, so those cases use 100.
    std::vector<int16_t> near = Block(99, c.n > 0 && c.n < 10000 ? c.n : 100);
    control.ProcessNearEnd(near, 500);
    EXPECT_TRUE(std::all_of(near.begin(), near.end(), [](int16_t v) { return v == 99; }));
  }
}

TEST_F(EchoControlTest, WrongSizedNearBlockOrEmptyFarBlockIsIgnored) {
  control_.SetMode(3);
  control_.Open(kN, kBlockMs);
  std::vector<int16_t> far = NoiseBlock();
  // With mode 3 and one far block in the ring, a near block of the right size would be processed;
  // only the wrong size can keep the blocks below unchanged.
  PutFar(far);
  std::vector<int16_t> empty;
  control_.PutFarEnd(empty, 100);
  for (int n : {0, 1, kN - 1, kN + 1}) {
    std::vector<int16_t> near(n, 42);
    control_.ProcessNearEnd(near, 120);
    EXPECT_TRUE(std::all_of(near.begin(), near.end(), [](int16_t v) { return v == 42; })) << n;
  }
}

TEST_F(EchoControlTest, SetModeWhileOpenReopensAndRestartsTheCalibration) {
  control_.SetMode(1);
  control_.Open(kN, kBlockMs);
  // After 25 blocks the calibration is in its noise phase and the write position is 24000 - 23040
  // = 960, so both the silent block and the position 0 checked below prove a restart.
  for (int i = 0; i < 25; ++i) {
    std::vector<int16_t> far = Block(5000);
    PutFar(far);
  }
  control_.SetMode(2);
  EXPECT_TRUE(control_.active());
  EXPECT_EQ(control_.far_write_position(), 0);
  std::vector<int16_t> far = Block(5000);
  PutFar(far);
  EXPECT_EQ(far, Block(0)) << "counting from the first block again";

  // Mode 0 makes the control inactive without closing it, which is why the next SetMode can start
  // it again with no Open.
  control_.SetMode(0);
  EXPECT_FALSE(control_.active());
  control_.SetMode(1);
  EXPECT_TRUE(control_.active()) << "still open: the sizes were kept";

  control_.Close();
  control_.SetMode(2);
  EXPECT_FALSE(control_.active()) << "closed stays closed";
  control_.Open(0, 0);
  EXPECT_TRUE(control_.active()) << "0 keeps the earlier sizes";
}

}  // namespace
}  // namespace morvelta
