// The wave layer on the virtual backend with a hand-driven clock: when blocks come back, how
// the position follows the clock, what capture stamps say, how handles mix, and that every
// refusal leaves nothing open.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <string>
#include <vector>

#include "platform/audio/virtual_audio_backend.h"
#include "platform/audio/wave_devices.h"
#include "platform/audio/wave_in.h"
#include "platform/audio/wave_out.h"
#include "platform/sys/event.h"
#include "platform/sys/manual_clock.h"
#include "platform/sys/seeded_random.h"
#include "tests/platform/audio/wave_test_blocks.h"

namespace kx::testing {
namespace {

// At 8000 Hz one millisecond is eight samples, or 16 bytes of the mono 16-bit format used here, so
// the expected positions come out as whole numbers: a block of 1920 bytes is 960 samples and lasts
// 120 ms.
constexpr uint32_t kRate = 8000;
constexpr uint32_t kBlockBytes = 1920;  // 960 samples, 120 ms
// Kept in step with kBlockBytes and kRate by hand: a change to either needs a new value here, or
// the times expected below no longer fall on block ends.
constexpr int kBlockMs = 120;

// The clock starts at 1000 ms and stands still until a test moves it, so every time in these tests
// is exact. The clock and the random source are declared before the backend because it is
// constructed from them; that order also destroys the backend first.
class AudioLayerTest : public ::testing::Test {
 protected:
  AudioLayerTest() : clock_(1000), random_(7), backend_(clock_, random_) {}

  // Replaces the direction's whole device list by one device, which makes it both identifier 0 and
  // the default. The ASSERT ends only this helper; a caller carries on after a failure.
  void SetLatency(AudioDirection direction, int latency_ms) {
    VirtualDevice device(direction == AudioDirection::kPlayback ? "speaker" : "mic");
    device.latency_ms = latency_ms;
    ASSERT_TRUE(backend_.SetDevices(direction, {device}));
  }
  // The clock moves first, so that Pump sees the new time and hands back the blocks that came due
  // in between. Moving the clock alone completes no block that a test could look at.
  void Advance(int ms) {
    clock_.Advance(std::chrono::milliseconds(ms));
    backend_.Pump();
  }

  ManualClock clock_;
  SeededRandom random_;
  VirtualAudioBackend backend_;
};

// Written back to back, block i ends at latency + (i + 1) x 120 ms after the write. With 40 ms
// latency that is 160, 280 and 400 ms, and each end is tried one millisecond early and then
// exactly on time.
TEST_F(AudioLayerTest, OutputBlockIsDoneOnlyWhenThePositionPassesItsEnd) {
  for (int latency : {0, 40, 360}) {
    SCOPED_TRACE("latency " + std::to_string(latency));
    SetLatency(AudioDirection::kPlayback, latency);
    // Declared before the handle, so the memory is destroyed after it and a queued block never
    // points at freed bytes.
    TestBlocks blocks(3, kBlockBytes);
    WaveOut out(backend_);
    Event done(Event::Mode::kAutoReset, false);
    ASSERT_EQ(out.Open(kDefaultAudioDevice, WaveFormat::Pcm(kRate), &done), kAudioOk);
    for (int i = 0; i < 3; ++i) {
      ASSERT_EQ(out.Prepare(blocks[i]), kAudioOk);
      ASSERT_EQ(out.Write(blocks[i]), kAudioOk);
      EXPECT_TRUE(blocks[i].Has(WaveBlock::kInQueue));
    }
    for (int i = 0; i < 3; ++i) {
      // One millisecond before the block's last sample is heard it is still queued.
      const int end_ms = latency + (i + 1) * kBlockMs;
      clock_.SetMs(1000 + end_ms - 1);
      backend_.Pump();
      EXPECT_FALSE(blocks[i].Has(WaveBlock::kDone)) << "block " << i;
      // One millisecond is eight samples, so the position has to be short of the block's end here.
      EXPECT_LT(out.PositionSamples(), (i + 1) * 960);
      clock_.SetMs(1000 + end_ms);
      backend_.Pump();
      EXPECT_TRUE(blocks[i].Has(WaveBlock::kDone)) << "block " << i;
      EXPECT_FALSE(blocks[i].Has(WaveBlock::kInQueue));
      // The event resets itself when a wait succeeds, so each pass needs a signal of its own; one
      // left from the block before cannot satisfy it.
      EXPECT_TRUE(done.Wait(0));
      if (i + 1 < 3) {
        EXPECT_FALSE(blocks[i + 1].Has(WaveBlock::kDone));
      }
    }
    EXPECT_EQ(out.Close(), kAudioOk);
    // The expected times all count from 1000 ms. The clock goes back there for the next latency
    // only after the handle is closed.
    clock_.SetMs(1000);
  }
}

// The expected position is (time since the write - latency) x 8, held between 0 and the 1920
// samples written. With 100 ms latency, 160 ms gives 60 x 8 = 480, 99 ms gives 0, and 340 ms
// reaches exactly 1920.
TEST_F(AudioLayerTest, PositionFollowsTheClockAfterTheOutputLatency) {
  struct Case {
    int latency_ms;
    int at_ms;  // after the write
    int64_t position;
  };
  const Case cases[] = {
      {0, 0, 0},    {0, 1, 8},     {0, 60, 480},    {0, 240, 1920},   {0, 500, 1920},
      {100, 99, 0}, {100, 100, 0}, {100, 160, 480}, {100, 340, 1920},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.latency_ms) + " ms latency, " + std::to_string(c.at_ms) + " ms");
    SetLatency(AudioDirection::kPlayback, c.latency_ms);
    clock_.SetMs(5000);
    TestBlocks blocks(2, kBlockBytes);  // 1920 samples in all
    WaveOut out(backend_);
    ASSERT_EQ(out.Open(0, WaveFormat::Pcm(kRate), nullptr), kAudioOk);
    for (int i = 0; i < 2; ++i) {
      out.Prepare(blocks[i]);
      out.Write(blocks[i]);
    }
    // No Pump comes between setting the clock and reading the position, so the position has to be
    // worked out from the clock at the moment of the call.
    clock_.SetMs(5000 + c.at_ms);
    EXPECT_EQ(out.PositionSamples(), c.position);
  }
}

// The first block is written at 1000 ms and heard from 1050 to 1170. By 2000 ms the device has
// long been dry, so the second block does not follow on directly but waits for the 50 ms latency
// again. The silence between them does not count towards the position.
TEST_F(AudioLayerTest, ADeviceThatRanDryStartsAgainAfterItsLatency) {
  SetLatency(AudioDirection::kPlayback, 50);
  TestBlocks blocks(2, kBlockBytes);
  WaveOut out(backend_);
  ASSERT_EQ(out.Open(0, WaveFormat::Pcm(kRate), nullptr), kAudioOk);
  out.Prepare(blocks[0]);
  out.Prepare(blocks[1]);
  out.Write(blocks[0]);
  Advance(1000);
  EXPECT_EQ(out.PositionSamples(), 960);
  out.Write(blocks[1]);
  Advance(49);
  EXPECT_EQ(out.PositionSamples(), 960);
  // 49 + 61 = 110 ms after the second write; less the 50 ms latency, 60 ms have been heard, which
  // is 480 samples on top of the first 960.
  Advance(61);
  EXPECT_EQ(out.PositionSamples(), 960 + 480);
  const std::vector<VirtualPlayedBlock> played = backend_.PlayedBlocks(0);
  ASSERT_EQ(played.size(), 2u);
  EXPECT_EQ(played[0].first_sample_ms, 1000 + 50);
  EXPECT_EQ(played[1].first_sample_ms, 2000 + 50);
}

// Pausing before the first write means that no sample is heard at all, however far the clock runs.
// Restart then plays from the beginning, so the first block is due after its full 120 ms.
TEST_F(AudioLayerTest, PausedOutputKeepsItsBlocksAndResetGivesThemBack) {
  TestBlocks blocks(3, kBlockBytes);
  WaveOut out(backend_);
  Event done(Event::Mode::kManualReset, false);
  ASSERT_EQ(out.Open(0, WaveFormat::Pcm(kRate), &done), kAudioOk);
  ASSERT_EQ(out.Pause(), kAudioOk);
  for (int i = 0; i < 3; ++i) {
    out.Prepare(blocks[i]);
    out.Write(blocks[i]);
  }
  Advance(1000);
  EXPECT_EQ(out.PositionSamples(), 0);
  EXPECT_FALSE(done.IsSet());
  ASSERT_EQ(out.Restart(), kAudioOk);
  Advance(kBlockMs);
  EXPECT_TRUE(blocks[0].Has(WaveBlock::kDone));
  // A block still in the queue cannot be unprepared. Reset hands the queued ones back marked done,
  // and only then does the same call succeed.
  EXPECT_EQ(out.Unprepare(blocks[1]), kAudioStillPlaying);
  ASSERT_EQ(out.Reset(), kAudioOk);
  EXPECT_TRUE(blocks[1].Has(WaveBlock::kDone));
  EXPECT_TRUE(blocks[2].Has(WaveBlock::kDone));
  // Reset also sets the position back to zero, although one whole block of 960 samples had been
  // heard.
  EXPECT_EQ(out.PositionSamples(), 0);
  EXPECT_EQ(out.Unprepare(blocks[1]), kAudioOk);
  // Unprepare ends the block's use with the handle: it must be prepared again before another Write
  // is accepted.
  EXPECT_EQ(out.Write(blocks[1]), kAudioUnprepared);
}

TEST_F(AudioLayerTest, StopHandsBackThePartBlockAndResetEveryQueuedOne) {
  TestBlocks blocks(3, kBlockBytes);
  WaveIn in(backend_);
  Event done(Event::Mode::kAutoReset, false);
  ASSERT_EQ(in.Open(kDefaultAudioDevice, WaveFormat::Pcm(kRate), &done), kAudioOk);
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(in.Prepare(blocks[i]), kAudioOk);
    ASSERT_EQ(in.AddBuffer(blocks[i]), kAudioOk);
  }
  Advance(500);  // not started: nothing recorded
  EXPECT_FALSE(done.Wait(0));
  ASSERT_EQ(in.Start(), kAudioOk);
  // 150 ms fill the first block, which takes 120 ms, and put 30 ms into the second. The third is
  // not touched, so the three blocks cover the full, the partly filled and the empty case.
  Advance(kBlockMs + 30);
  ASSERT_TRUE(blocks[0].Has(WaveBlock::kDone));
  EXPECT_EQ(blocks[0].bytes_recorded.load(), kBlockBytes);
  EXPECT_TRUE(done.Wait(0));
  ASSERT_EQ(in.Stop(), kAudioOk);
  ASSERT_TRUE(blocks[1].Has(WaveBlock::kDone));
  // 30 ms x 8 samples x 2 bytes = 480 bytes. Stop returns the block it was filling with the length
  // really recorded, not with the buffer's size.
  EXPECT_EQ(blocks[1].bytes_recorded.load(), 30u * 8 * 2);
  EXPECT_FALSE(blocks[2].Has(WaveBlock::kDone));
  EXPECT_TRUE(blocks[2].Has(WaveBlock::kInQueue));
  Advance(1000);  // stopped: the last block stays queued
  EXPECT_FALSE(blocks[2].Has(WaveBlock::kDone));
  // Stop leaves untouched blocks queued, so an owner that wants them all back has to call Reset.
  // It returns them as done with zero bytes recorded.
  ASSERT_EQ(in.Reset(), kAudioOk);
  EXPECT_TRUE(blocks[2].Has(WaveBlock::kDone));
  EXPECT_EQ(blocks[2].bytes_recorded.load(), 0u);
  EXPECT_EQ(in.Close(), kAudioOk);
  EXPECT_EQ(backend_.OpenHandles(), 0);
}

// The stamp is the time of the last sample rounded down, whatever the input latency, which only
// delays the moment the block comes back. The first block's last sample is taken at 20000 + 399 /
// 8 = 20049.875 ms, so its stamp is 20049 at each latency.
TEST_F(AudioLayerTest, CaptureStampsAreTheTimesOfEachBlocksLastSample) {
  for (int latency : {0, 1, 50, 120, 360}) {
    SCOPED_TRACE("input latency " + std::to_string(latency));
    SetLatency(AudioDirection::kCapture, latency);
    // The script records each sample's time, so that the data tells when it was taken.
    backend_.SetInputScript(0, [](double first_ms, double step_ms, std::span<int16_t> out) {
      // The remainder keeps the recorded time within the range of int16_t, which ends at 32767.
      // The times used here, from 20000 to about 20200, pass through it unchanged.
      for (size_t i = 0; i < out.size(); ++i) {
        out[i] = static_cast<int16_t>(std::lround(first_ms + i * step_ms) % 30000);
      }
    });
    const int64_t start = 20000;
    clock_.SetMs(start);
    TestBlocks blocks(4, 800);  // 400 samples, 50 ms
    WaveIn in(backend_);
    ASSERT_EQ(in.Open(0, WaveFormat::Pcm(kRate), nullptr), kAudioOk);
    for (int i = 0; i < 4; ++i) {
      in.Prepare(blocks[i]);
      in.AddBuffer(blocks[i]);
    }
    in.Start();
    for (int i = 0; i < 4; ++i) {
      // Block i's last sample is taken at start + ((i + 1) x 400 - 1) / 8 ms.
      const double last_ms = start + ((i + 1) * 400 - 1) / 8.0;
      const int64_t due = static_cast<int64_t>(std::floor(last_ms)) + latency;
      // A block needs both its full 50 ms and the latency after its last sample. With no latency,
      // due is 20049 but the first block returns at 20050, so the check before it is made at
      // 20049. With 50 ms latency, due is 20099, and the checks fall at 20098 and 20099.
      clock_.SetMs(std::max<int64_t>(due - 1, start + (i + 1) * 50 - 1));
      backend_.Pump();
      EXPECT_FALSE(blocks[i].Has(WaveBlock::kDone)) << i;
      clock_.SetMs(std::max<int64_t>(due, start + (i + 1) * 50));
      backend_.Pump();
      ASSERT_TRUE(blocks[i].Has(WaveBlock::kDone)) << i;
      EXPECT_EQ(blocks[i].capture_ms.load(), static_cast<uint32_t>(std::floor(last_ms))) << i;
      const std::vector<int16_t> samples =
          Samples(std::span<const uint8_t>(blocks[i].data, blocks[i].buffer_length));
      // The script rounds to the nearest millisecond while the stamp rounds down, so for the first
      // block the sample reads 20050 beside a stamp of 20049.
      EXPECT_EQ(samples.back(), std::lround(last_ms) % 30000) << i;
    }
    in.Close();
  }
}

// Each start tells where the handle's sample 0 falls on the clock, so that a reader of the
// input file can time every sample it held, across a pause too.
TEST_F(AudioLayerTest, EachStartTellsWhenTheInputFilesSamplesAreTaken) {
  std::string dir = (std::filesystem::temp_directory_path() / "kx-audio-files-XXXXXX").string();
  ASSERT_NE(::mkdtemp(dir.data()), nullptr);
  // The file holds its own sample numbers, so that a block tells which file samples it got.
  std::vector<int16_t> numbers(1000);
  std::iota(numbers.begin(), numbers.end(), int16_t{0});
  // The stream is a temporary that closes at the end of this statement, so the whole file is on
  // disk before the backend is told of its directory.
  std::ofstream(dir + "/mic.in.raw", std::ios::binary)
      .write(reinterpret_cast<const char*>(numbers.data()),
             static_cast<std::streamsize>(numbers.size() * 2));
  backend_.SetFileDirectory(dir);
  // Reads the file anew at each call, since every start is expected to write it again. The -1
  // stays when there is no such file, and no expected time can match it.
  const auto sample_zero_ms = [&] {
    double ms = -1;
    std::ifstream(dir + "/mic.in.time") >> ms;
    return ms;
  };

  TestBlocks blocks(2, 800);  // 400 samples, 50 ms
  WaveIn in(backend_);
  clock_.SetMs(20000);
  ASSERT_EQ(in.Open(0, WaveFormat::Pcm(kRate), nullptr), kAudioOk);
  struct Run {
    int64_t start_ms;
    // Where sample 0 would fall if the present run had gone on without a pause. Before the second
    // run 400 samples, or 50 ms, are already taken, so its start at 30000 ms puts sample 0 at
    // 29950.
    double sample_zero_ms;
    int16_t first_sample;
  };
  // Stopped for ten seconds: nothing is taken meanwhile and the second run counts on.
  const Run runs[] = {{20000, 20000.0, 0}, {30000, 30000.0 - 400 / 8.0, 400}};
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    clock_.SetMs(runs[i].start_ms);
    in.Prepare(blocks[i]);
    in.AddBuffer(blocks[i]);
    in.Start();
    EXPECT_DOUBLE_EQ(sample_zero_ms(), runs[i].sample_zero_ms);
    Advance(50);
    ASSERT_TRUE(blocks[i].Has(WaveBlock::kDone));
    const std::vector<int16_t> samples =
        Samples(std::span<const uint8_t>(blocks[i].data, blocks[i].buffer_length));
    EXPECT_EQ(samples.front(), runs[i].first_sample);
    EXPECT_EQ(samples.back(), runs[i].first_sample + 399);
    // The block's stamp, its last sample's time, agrees with the file's timing.
    EXPECT_EQ(blocks[i].capture_ms.load(),
              static_cast<uint32_t>(std::floor(runs[i].sample_zero_ms + samples.back() / 8.0)));
    // The handle stays open between the runs. That is what lets its sample count carry on from 400
    // instead of starting over.
    in.Stop();
  }
  in.Close();
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
}

// The first round adds up to 2800 + 30000 = 32800, just past the largest 16-bit value, so the mix
// has to stop at 32767 and not wrap to a negative number. The second round sums to 2500 and must
// come through exactly.
TEST_F(AudioLayerTest, EightHandlesOnOneOutputMixIntoOneRecording) {
  constexpr int kHandles = 8;
  std::vector<std::unique_ptr<TestBlocks>> blocks;  // outlive the handles
  std::vector<std::unique_ptr<WaveOut>> outs;
  for (int h = 0; h < kHandles; ++h) {
    outs.push_back(std::make_unique<WaveOut>(backend_));
    ASSERT_EQ(outs.back()->Open(0, WaveFormat::Pcm(kRate), nullptr), kAudioOk);
    blocks.push_back(std::make_unique<TestBlocks>(1, kBlockBytes));
    // Handle 7 plays loudly enough that the sum clips.
    blocks.back()->Fill(0, static_cast<int16_t>(h == 7 ? 30000 : 100 * (h + 1)));
    outs.back()->Prepare((*blocks.back())[0]);
  }
  // All eight writes happen at one clock reading, so the blocks lie exactly on top of each other
  // and every mixed sample holds all the handles.
  for (int h = 0; h < kHandles; ++h) outs[h]->Write((*blocks[h])[0]);
  Advance(kBlockMs);
  const std::vector<int16_t> mixed = Samples(backend_.Recording(0));
  ASSERT_EQ(mixed.size(), 960u);
  for (int16_t s : mixed) EXPECT_EQ(s, 32767);
  // Without the loud one the sum is exact.
  for (int h = 0; h < kHandles; ++h) {
    // The blocks are done and still prepared, so they can be refilled and written again without
    // another Prepare.
    blocks[h]->Fill(0, static_cast<int16_t>(h == 7 ? -300 : 100 * (h + 1)));
    outs[h]->Write((*blocks[h])[0]);
  }
  Advance(kBlockMs);
  const std::vector<int16_t> second = Samples(backend_.Recording(0));
  // The recording keeps growing: the second round follows the first 960 samples, which makes index
  // 960 its first sample.
  ASSERT_EQ(second.size(), 1920u);
  EXPECT_EQ(second[960], 100 + 200 + 300 + 400 + 500 + 600 + 700 - 300);
  EXPECT_EQ(second.back(), 2500);
  // Played blocks are listed for each handle separately, not as mixed: 8 handles x 2 rounds = 16.
  EXPECT_EQ(backend_.PlayedBlocks(0).size(), 16u);
}

TEST_F(AudioLayerTest, SystemVolumeScalesWhatIsPlayedFromThenOn) {
  TestBlocks blocks(3, kBlockBytes);
  WaveOut out(backend_);
  ASSERT_EQ(out.Open(0, WaveFormat::Pcm(kRate), nullptr), kAudioOk);
  for (int i = 0; i < 3; ++i) {
    blocks.Fill(i, 10000);
    out.Prepare(blocks[i]);
  }
  struct Step {
    // Empty leaves the volume as it is, so the first step hears the backend's initial setting.
    std::optional<uint32_t> volume;
    int16_t heard;
  };
  const Step steps[] = {{std::nullopt, 10000}, {0x80008000u, 5000}, {0xFFFFFFFFu, 10000}};
  for (int i = 0; i < 3; ++i) {
    // The volume is set before the write and each block is played to its end before the next step,
    // so one block is heard at one setting throughout.
    if (steps[i].volume) backend_.SetOutputVolume(*steps[i].volume);
    out.Write(blocks[i]);
    Advance(kBlockMs);
  }
  const std::vector<int16_t> heard = Samples(backend_.Recording(0));
  ASSERT_EQ(heard.size(), 3u * 960);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(heard[i * 960 + 5], steps[i].heard) << i;
  // The owner's block is never changed.
  EXPECT_EQ(Samples(std::span<const uint8_t>(blocks[1].data, 4))[0], 10000);
}

// Each case runs for output and input alike, with either the open or the first block refused. A
// refused open must leave the handle closed, and a refused block must leave the handle open but
// the block out of the queue.
TEST_F(AudioLayerTest, EveryRefusalGivesTheLayersErrorAndLeavesNothingOpen) {
  struct Case {
    const char* name;
    // Null leaves the device as constructed, willing to take anything the layer itself lets
    // through.
    std::function<void(VirtualDevice&)> configure;
    bool no_devices;
    int device_id;
    WaveFormat format;
    int open_result;
    int block_result;  // of the first block, when the open succeeded
  };
  const Case cases[] = {
      {"no devices", nullptr, true, kDefaultAudioDevice, WaveFormat::Pcm(kRate), kAudioBadDeviceId,
       0},
      {"identifier below -1", nullptr, false, -2, WaveFormat::Pcm(kRate), kAudioBadDeviceId, 0},
      {"identifier past the list", nullptr, false, 1, WaveFormat::Pcm(kRate), kAudioBadDeviceId, 0},
      {"open refused", [](VirtualDevice& d) { d.refuse_open = true; }, false, 0,
       WaveFormat::Pcm(kRate), kAudioAllocated, 0},
      {"rate refused", [](VirtualDevice& d) { d.rates = {8000}; }, false, 0, WaveFormat::Pcm(11025),
       kAudioBadFormat, 0},
      {"not PCM", nullptr, false, 0, WaveFormat{49, 1, 8000, 16000, 2, 16}, kAudioBadFormat, 0},
      {"block align disagrees", nullptr, false, 0, WaveFormat{1, 1, 8000, 16000, 4, 16},
       kAudioBadFormat, 0},
      {"block refused", [](VirtualDevice& d) { d.blocks_before_refusal = 0; }, false, 0,
       WaveFormat::Pcm(kRate), kAudioOk, kAudioError},
  };
  for (const Case& c : cases) {
    for (AudioDirection direction : {AudioDirection::kPlayback, AudioDirection::kCapture}) {
      SCOPED_TRACE(std::string(c.name) +
                   (direction == AudioDirection::kPlayback ? " (out)" : " (in)"));
      // Built anew for each case and direction, so that a refusal set up by one case does not
      // reach the next.
      VirtualDevice device("dev");
      if (c.configure) c.configure(device);
      std::vector<VirtualDevice> devices;
      if (!c.no_devices) devices.push_back(device);
      ASSERT_TRUE(backend_.SetDevices(direction, devices));
      std::vector<std::string> names;
      EXPECT_EQ(WaveDevices::Names(backend_, direction, &names), !c.no_devices);
      TestBlocks blocks(1, kBlockBytes);
      if (direction == AudioDirection::kPlayback) {
        WaveOut out(backend_);
        ASSERT_EQ(out.Open(c.device_id, c.format, nullptr), c.open_result);
        EXPECT_EQ(out.is_open(), c.open_result == kAudioOk);
        if (out.is_open()) {
          out.Prepare(blocks[0]);
          EXPECT_EQ(out.Write(blocks[0]), c.block_result);
          // A refused block must not stay marked as queued: no completion would ever clear the
          // mark, and the owner could not tell that the block is its own again.
          EXPECT_FALSE(blocks[0].Has(WaveBlock::kInQueue));
        } else {
          EXPECT_EQ(out.Write(blocks[0]), kAudioInvalidHandle);
          EXPECT_EQ(out.Close(), kAudioInvalidHandle);
        }
      } else {
        WaveIn in(backend_);
        ASSERT_EQ(in.Open(c.device_id, c.format, nullptr), c.open_result);
        if (in.is_open()) {
          in.Prepare(blocks[0]);
          EXPECT_EQ(in.AddBuffer(blocks[0]), c.block_result);
          EXPECT_FALSE(blocks[0].Has(WaveBlock::kInQueue));
        } else {
          EXPECT_EQ(in.Start(), kAudioInvalidHandle);
        }
      }
      // Where the open succeeded, nothing calls Close: the handle is released by its destructor at
      // the end of the branch, and this count shows that it was.
      EXPECT_EQ(backend_.OpenHandles(), 0);
    }
  }
}

// "Default" comes first even when there are no devices. A name already in the list gets a number,
// and a real device called "Default" must not pass for the first entry either. In these cases the
// number is the device's place in its own list, counted from one.
TEST(WaveDevicesTest, ListsDefaultFirstAndMakesEveryNameUnique) {
  struct Case {
    std::vector<std::string> devices;
    std::vector<std::string> listed;
  };
  const Case cases[] = {
      {{}, {"Default"}},
      {{"Card A, Analog"}, {"Default", "Card A, Analog"}},
      {{"USB", "USB", "USB"}, {"Default", "USB", "USB (2)", "USB (3)"}},
      {{"Default", "X"}, {"Default", "Default (1)", "X"}},
  };
  for (const Case& c : cases) EXPECT_EQ(WaveDevices::Listed(c.devices), c.listed);
}

// The rate must lie from 4000 to 192000 inclusive, and both limits are tried from either side.
// Three channels and 12-bit samples are refused.
TEST(WaveFormatTest, OnlyConsistentPcmIsUsable) {
  EXPECT_TRUE(WaveFormat::Pcm(8000).IsUsablePcm());
  EXPECT_TRUE(WaveFormat::Pcm(44100, 2, 8).IsUsablePcm());
  EXPECT_TRUE(WaveFormat::Pcm(4000).IsUsablePcm());
  EXPECT_TRUE(WaveFormat::Pcm(192000).IsUsablePcm());
  EXPECT_FALSE(WaveFormat::Pcm(3999).IsUsablePcm());
  EXPECT_FALSE(WaveFormat::Pcm(192001).IsUsablePcm());
  EXPECT_FALSE(WaveFormat::Pcm(8000, 3).IsUsablePcm());
  EXPECT_FALSE(WaveFormat::Pcm(8000, 1, 12).IsUsablePcm());
  WaveFormat wrong_rate = WaveFormat::Pcm(8000);
  // 8000 Hz mono at 16 bits needs 16000 bytes per second, so 8000 contradicts the other fields and
  // the format is refused although each field is plausible alone.
  wrong_rate.bytes_per_second = 8000;
  EXPECT_FALSE(wrong_rate.IsUsablePcm());
}

}  // namespace
}  // namespace kx::testing
