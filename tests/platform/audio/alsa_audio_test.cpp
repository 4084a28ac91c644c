// The ALSA backend without a sound card: `file` PCMs over `null` in a private configuration.
// The null PCM keeps no time, so these tests check names and data; the layer's timing is
// checked through the call table, by injecting what snd_pcm_delay reports, and its error
// paths by injecting -EPIPE, -EIO and -ENODEV.

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "platform/audio/alsa_audio_backend.h"
#include "platform/audio/wave_devices.h"
#include "platform/audio/wave_in.h"
#include "platform/audio/wave_out.h"
#include "platform/sys/event.h"
#include "platform/sys/system_clock.h"
#include "tests/platform/audio/alsa_test_config.h"
#include "tests/platform/audio/wave_test_blocks.h"
#include "tests/support/run_command.h"

namespace kx::testing {
namespace {

// Blocks are queued from the test's thread while the ALSA layer moves the data on its own thread,
// so results are awaited with WaitFor and then compared. Some tests use the real calls and compare
// bytes with the files behind the PCMs; the others pass Backend a call table from Injection, which
// forwards to the real calls except where a test sets an error or a played position. SetUp puts
// the private configuration in place before a backend is made. An Injection must outlive the
// backend built on it, since its calls point back to it.
constexpr uint32_t kRate = 8000;
// An upper limit, not a delay: WaitFor returns as soon as its condition holds.
constexpr std::chrono::milliseconds kPatience(5000);

// A file that cannot be opened gives an empty vector, which is why the callers check the size
// before they compare contents.
std::vector<uint8_t> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
}

// Waits (really: the ALSA layer runs on its own thread) until `done` holds.
template <class F>
bool WaitFor(F done, std::chrono::milliseconds limit = kPatience) {
  const auto until = std::chrono::steady_clock::now() + limit;
  // The condition is tried before the clock, so one that already holds succeeds whatever the
  // limit.
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

class AlsaAudioTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(config_.ok());
    config_.Use();
  }

  AlsaAudioBackend Backend(AlsaPcmCalls calls = AlsaPcmCalls::Real()) {
    // Device numbers count the matched hints without "Default": for playback 0 is "Card A, Analog"
    // (test_a) and 1 is test_b. The default device is opened through kDefaultAudioDevice instead.
    return AlsaAudioBackend(std::move(calls), {"test_*"}, SystemClock::Get());
  }

  // Made anew with each test's fixture object, so SetUp can check it before the test body runs.
  AlsaTestConfig config_ = AlsaTestConfig::Create();
};

TEST_F(AlsaAudioTest, ListsTheMatchedHintsOfEachDirectionAfterDefault) {
  AlsaAudioBackend backend = Backend();
  std::vector<std::string> names;
  ASSERT_TRUE(WaveDevices::Names(backend, AudioDirection::kPlayback, &names));
  // Two hints share a description, and the second gets " (2)" so that the names stay distinct.
  EXPECT_EQ(names, (std::vector<std::string>{"Default", "Card A, Analog", "Card A, Analog (2)",
                                             "Speaker only"}));
  // The same vector is passed again on purpose: the playback names must be replaced, not added to.
  ASSERT_TRUE(WaveDevices::Names(backend, AudioDirection::kCapture, &names));
  EXPECT_EQ(names, (std::vector<std::string>{"Default", "Card A, Analog", "Card A, Analog (2)"}));

  // Without a default hint and with nothing matching, a direction has no device; the caller's
  // list stays as it was.
  ::setenv("ALSA_CONFIG_PATH", AlsaTestConfig::SystemOnly().c_str(), 1);
  std::vector<std::string> kept = {"kept"};
  // The backend is the one made before the path changed, so this passes only if the hints are read
  // again instead of being kept from the first call.
  EXPECT_FALSE(WaveDevices::Names(backend, AudioDirection::kPlayback, &kept));
  EXPECT_EQ(kept, std::vector<std::string>{"kept"});
  WaveOut out(backend);
  EXPECT_EQ(out.Open(0, WaveFormat::Pcm(kRate), nullptr), kAudioBadDeviceId);
}

TEST_F(AlsaAudioTest, TwoSecondsOfAToneComeInByteForByte) {
  ASSERT_EQ(RunShell("sox -n -r 8000 -c 1 -b 16 -e signed-integer -t raw '" +
                     config_.In("default") + "' synth 2 sine 1000 2>&1")
                .exit_code,
            0);
  const std::vector<uint8_t> tone = ReadBytes(config_.In("default"));
  // 2 s x 8000 samples x 2 bytes = 32000 bytes, exactly what the 20 blocks of 1600 bytes below can
  // hold. The recording can therefore be compared with the whole file.
  ASSERT_EQ(tone.size(), 32000u);

  AlsaAudioBackend backend = Backend();
  TestBlocks blocks(20, 1600);
  WaveIn in(backend);
  Event done(Event::Mode::kAutoReset, false);
  ASSERT_EQ(in.Open(kDefaultAudioDevice, WaveFormat::Pcm(kRate), &done), kAudioOk);
  // All blocks are queued before Start, so the recording never has to wait for a buffer.
  for (int i = 0; i < blocks.size(); ++i) {
    ASSERT_EQ(in.Prepare(blocks[i]), kAudioOk);
    ASSERT_EQ(in.AddBuffer(blocks[i]), kAudioOk);
  }
  const auto before = std::chrono::steady_clock::now();
  const uint32_t before_ms = SystemClock::Get().NowMs();
  ASSERT_EQ(in.Start(), kAudioOk);
  // Waiting for the last block is enough: the loop below then requires the earlier ones to be done
  // and full as well, which checks the order.
  ASSERT_TRUE(WaitFor([&] { return blocks[19].Has(WaveBlock::kDone); }));
  std::vector<uint8_t> recorded;
  for (int i = 0; i < blocks.size(); ++i) {
    ASSERT_TRUE(blocks[i].Has(WaveBlock::kDone));
    ASSERT_EQ(blocks[i].bytes_recorded.load(), 1600u);
    recorded.insert(recorded.end(), blocks[i].data, blocks[i].data + 1600);
    // Stamped with the layer's clock, while the test waited (a stamp before it wraps around).
    EXPECT_LE(blocks[i].capture_ms.load() - before_ms,
              static_cast<uint32_t>((std::chrono::steady_clock::now() - before) /
                                    std::chrono::milliseconds(1)) +
                  1);
  }
  EXPECT_TRUE(recorded == tone);
  EXPECT_EQ(in.Close(), kAudioOk);
}

TEST_F(AlsaAudioTest, WrittenBlocksArriveByteForByteAtTheStartOfTheOutputFile) {
  std::vector<uint8_t> expected;
  {
    AlsaAudioBackend backend = Backend();
    // 1920 bytes are 960 samples of 16 bits, or 120 ms at 8000 Hz. The blocks are declared before
    // the device and so outlive it.
    TestBlocks blocks(6, 1920);
    WaveOut out(backend);
    ASSERT_EQ(out.Open(0, WaveFormat::Pcm(kRate), nullptr), kAudioOk);  // "Card A, Analog"
    for (int i = 0; i < blocks.size(); ++i) {
      // The pattern is shifted by the block number: block 0 starts 0, 7, 14 and block 1 starts 1,
      // 8, 15. Swapped, lost or repeated blocks therefore change the bytes.
      for (uint32_t k = 0; k < 1920; ++k) blocks[i].data[k] = static_cast<uint8_t>(k * 7 + i);
      expected.insert(expected.end(), blocks[i].data, blocks[i].data + 1920);
      out.Prepare(blocks[i]);
      ASSERT_EQ(out.Write(blocks[i]), kAudioOk);
    }
    ASSERT_TRUE(WaitFor([&] { return blocks[5].Has(WaveBlock::kDone); }));
    // The position counts samples, not bytes: 6 x 960 = 5760.
    EXPECT_EQ(out.PositionSamples(), 6 * 960);
    EXPECT_EQ(out.xruns(), 0u);
    EXPECT_EQ(out.Close(), kAudioOk);
  }
  const std::vector<uint8_t> file = ReadBytes(config_.Out("test_a"));
  // The file may go on after the last block, so its length is a lower bound and just the beginning
  // is compared.
  ASSERT_GE(file.size(), expected.size());
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), file.begin()));
}

// The real calls, with the playback delay and failures under the test's control.
struct Injection {
  // The fields are atomic because the test sets and reads them while the layer's thread is inside
  // the calls. This one counts the frames ALSA has accepted.
  std::atomic<int64_t> handed{0};
  std::atomic<int64_t> played{-1};  // -1: what the real delay says
  std::atomic<int> write_error{0};
  // The number of writes still to fail with write_error; after that writes reach ALSA again.
  // read_error has no such count and lasts until it is changed.
  std::atomic<int> write_errors_left{0};
  std::atomic<int> read_error{0};
  std::atomic<int> open_error{0};
  std::atomic<int> configure_error{0};
  // Counts successful opens, while closed counts all close calls. Equal values mean that no PCM
  // was left open.
  std::atomic<int> opened{0};
  std::atomic<int> closed{0};

  // Each replaced call keeps its own copy of the real table and a pointer to this object, so the
  // object must stay in place while a backend uses the calls.
  AlsaPcmCalls Calls() {
    AlsaPcmCalls calls = AlsaPcmCalls::Real();
    const AlsaPcmCalls real = AlsaPcmCalls::Real();
    calls.open = [this, real](snd_pcm_t** pcm, const char* name, snd_pcm_stream_t s, int mode) {
      if (open_error != 0) return open_error.load();
      const int err = real.open(pcm, name, s, mode);
      if (err >= 0) ++opened;
      return err;
    };
    calls.close = [this, real](snd_pcm_t* pcm) {
      ++closed;
      return real.close(pcm);
    };
    calls.configure = [this, real](snd_pcm_t* pcm, snd_pcm_format_t f, unsigned ch, unsigned rate,
                                   unsigned us, snd_pcm_uframes_t* period,
                                   snd_pcm_uframes_t* buffer) {
      if (configure_error != 0) return configure_error.load();
      return real.configure(pcm, f, ch, rate, us, period, buffer);
    };
    calls.writei = [this, real](snd_pcm_t* pcm, const void* data, snd_pcm_uframes_t frames) {
      if (write_errors_left > 0) {
        --write_errors_left;
        return static_cast<snd_pcm_sframes_t>(write_error.load());
      }
      const snd_pcm_sframes_t n = real.writei(pcm, data, frames);
      // ALSA may take fewer frames than offered, so the count follows its return value; errors add
      // nothing.
      if (n > 0) handed += n;
      return n;
    };
    calls.readi = [this, real](snd_pcm_t* pcm, void* data, snd_pcm_uframes_t frames) {
      if (read_error != 0) return static_cast<snd_pcm_sframes_t>(read_error.load());
      return real.readi(pcm, data, frames);
    };
    calls.delay = [this, real](snd_pcm_t* pcm, snd_pcm_sframes_t* delay) {
      // The delay is what has been handed over but not yet played: with 1920 handed and 960
      // played, 960 frames are left.
      if (played < 0) return real.delay(pcm, delay);
      *delay = handed - played;
      return 0;
    };
    return calls;
  }
};

TEST_F(AlsaAudioTest, BlocksAreDoneWhenTheDelayReportsThemPlayed) {
  Injection injection;
  // Set before the device opens, so the real delay of the null PCM is never consulted and no block
  // can finish early.
  injection.played = 0;
  AlsaAudioBackend backend = Backend(injection.Calls());
  TestBlocks blocks(3, 1920);
  WaveOut out(backend);
  ASSERT_EQ(out.Open(0, WaveFormat::Pcm(kRate), nullptr), kAudioOk);
  for (int i = 0; i < 3; ++i) {
    out.Prepare(blocks[i]);
    out.Write(blocks[i]);
  }
  // About two blocks go to ALSA: the first, and the second once less than a block is left.
  ASSERT_TRUE(WaitFor([&] { return injection.handed == 960; }));
  struct Step {
    int64_t played;
    int done_blocks;
    int64_t handed;
  };
  // At 959 one frame of the first block is left, so the second goes out (1920) but nothing is
  // done. At 960 the first is done, and a full block is still pending, so the third waits. At 1500
  // only 420 frames are left and the third follows (2880). From then on only the done marks move,
  // each exactly at a block's last frame: 1920, then 2880.
  const Step steps[] = {{959, 0, 1920},  {960, 1, 1920},  {1500, 1, 2880},
                        {1920, 2, 2880}, {2879, 2, 2880}, {2880, 3, 2880}};
  for (const Step& s : steps) {
    SCOPED_TRACE("played " + std::to_string(s.played));
    injection.played = s.played;
    // The position shows that the layer has taken in the new delay; checking the blocks before
    // that could test the previous step's state.
    ASSERT_TRUE(WaitFor([&] { return out.PositionSamples() == s.played; }));
    ASSERT_TRUE(WaitFor([&] { return injection.handed == s.handed; }));
    // Give the layer thread several of its rounds to mark anything it should not.
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
    for (int i = 0; i < 3; ++i) EXPECT_EQ(blocks[i].Has(WaveBlock::kDone), i < s.done_blocks) << i;
  }
  EXPECT_EQ(out.Close(), kAudioOk);
}

TEST_F(AlsaAudioTest, AnUnderrunIsRecoveredAndCounted) {
  Injection injection;
  injection.write_error = -EPIPE;
  // One write fails and the next goes through, so the first block has to be offered again after
  // the recovery.
  injection.write_errors_left = 1;
  AlsaAudioBackend backend = Backend(injection.Calls());
  std::vector<uint8_t> expected;
  {
    TestBlocks blocks(2, 1920);
    WaveOut out(backend);
    ASSERT_EQ(out.Open(1, WaveFormat::Pcm(kRate), nullptr), kAudioOk);  // test_b
    for (int i = 0; i < 2; ++i) {
      // The blocks get different levels, 1000 and 2000, so one that was dropped or written twice
      // would show in the file.
      blocks.Fill(i, static_cast<int16_t>(1000 * (i + 1)));
      expected.insert(expected.end(), blocks[i].data, blocks[i].data + 1920);
      out.Prepare(blocks[i]);
      out.Write(blocks[i]);
    }
    ASSERT_TRUE(WaitFor([&] { return blocks[1].Has(WaveBlock::kDone); }));
    EXPECT_EQ(out.xruns(), 1u);
  }
  const std::vector<uint8_t> file = ReadBytes(config_.Out("test_b"));
  ASSERT_GE(file.size(), expected.size());
  // The underrun may cost time but no data: both blocks are there in full and in order.
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), file.begin()));
}

TEST_F(AlsaAudioTest, AnIoErrorOrAVanishedDeviceClosesTheStream) {
  for (int error : {-EIO, -ENODEV}) {
    SCOPED_TRACE(error);
    Injection injection;
    injection.write_error = error;
    // Far more failures than the test has writes, so trying again does not help, unlike the single
    // underrun above.
    injection.write_errors_left = 1000;
    injection.read_error = error;
    // The capture device needs a file to open. Its contents do not matter, since each read fails
    // before it reaches ALSA.
    ASSERT_EQ(RunShell("head -c 16000 /dev/zero > '" + config_.In("default") + "'").exit_code, 0);
    AlsaAudioBackend backend = Backend(injection.Calls());

    TestBlocks played(2, 1920);
    WaveOut out(backend);
    Event out_done(Event::Mode::kManualReset, false);
    ASSERT_EQ(out.Open(0, WaveFormat::Pcm(kRate), &out_done), kAudioOk);
    // The device may fail between the two writes (the layer thread hands the first block over
    // at once): then the second write is refused instead of queued.
    int written[2] = {};
    for (int i = 0; i < 2; ++i) {
      out.Prepare(played[i]);
      written[i] = out.Write(played[i]);
    }
    ASSERT_EQ(written[0], kAudioOk);
    EXPECT_TRUE(written[1] == kAudioOk || written[1] == kAudioError) << written[1];
    // Every queued block comes back, the device is closed, and later writes fail.
    ASSERT_TRUE(WaitFor([&] { return played[0].Has(WaveBlock::kDone); }));
    if (written[1] == kAudioOk) {
      ASSERT_TRUE(WaitFor([&] { return played[1].Has(WaveBlock::kDone); }));
    } else {
      // A refused block must not stay marked as queued, because nothing would ever hand it back.
      EXPECT_FALSE(played[1].Has(WaveBlock::kInQueue));
    }
    // The layer's thread closes the PCM by itself after the error, so this is awaited. The count
    // after Close below must still be 1: the PCM is not closed twice.
    ASSERT_TRUE(WaitFor([&] { return injection.closed == 1; }));
    EXPECT_EQ(out.Write(played[0]), kAudioError);
    EXPECT_EQ(out.Close(), kAudioOk);
    EXPECT_EQ(injection.closed, 1);

    TestBlocks recorded(2, 1920);
    WaveIn in(backend);
    ASSERT_EQ(in.Open(kDefaultAudioDevice, WaveFormat::Pcm(kRate), nullptr), kAudioOk);
    for (int i = 0; i < 2; ++i) {
      in.Prepare(recorded[i]);
      in.AddBuffer(recorded[i]);
    }
    in.Start();
    ASSERT_TRUE(WaitFor([&] { return recorded[1].Has(WaveBlock::kDone); }));
    // A failed recording also hands its blocks back as done, but with no bytes, so a caller must
    // look at bytes_recorded and not at the flag alone.
    EXPECT_EQ(recorded[0].bytes_recorded.load(), 0u);
    EXPECT_EQ(in.AddBuffer(recorded[0]), kAudioError);
    EXPECT_EQ(in.Close(), kAudioOk);
    // One playback and one capture stream were opened on this backend, and both must be closed
    // again.
    EXPECT_EQ(injection.opened, injection.closed);
  }
}

TEST_F(AlsaAudioTest, RefusedOpensLeaveNothingOpen) {
  struct Case {
    const char* name;
    int open_error;
    int configure_error;
    int result;
  };
  // A zero leaves that step to ALSA. The first two rows fail in open, where the error code decides
  // the result; the last opens the PCM and fails when the format is set.
  const Case cases[] = {
      {"busy", -EBUSY, 0, kAudioAllocated},
      {"no such device", -ENOENT, 0, kAudioBadDeviceId},
      {"format refused", 0, -EINVAL, kAudioBadFormat},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Injection injection;
    injection.open_error = c.open_error;
    injection.configure_error = c.configure_error;
    AlsaAudioBackend backend = Backend(injection.Calls());
    WaveOut out(backend);
    EXPECT_EQ(out.Open(0, WaveFormat::Pcm(kRate), nullptr), c.result);
    EXPECT_FALSE(out.is_open());
    // For a failed open both counts stay 0. When the format is refused the PCM was already open,
    // so the layer has to close it to make them equal.
    EXPECT_EQ(injection.opened, injection.closed);
  }
}

}  // namespace
}  // namespace kx::testing
