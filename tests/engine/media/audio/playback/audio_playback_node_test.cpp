// The playback settings node on the virtual backend: the output list, the formats a device
// takes, the system volume, the mixer preparation and the test playback (whose thread the test
// drives through the hand-driven clock).

#include "engine/media/audio/playback/audio_playback_node.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/media/audio/playback/test_sound.h"
#include "platform/audio/virtual_audio_backend.h"
#include "platform/audio/wave_out.h"
#include "platform/sys/manual_clock.h"
#include "platform/sys/seeded_random.h"
#include "tests/support/run_command.h"

namespace morvelta {
namespace {

// Drives one AudioPlaybackNode by command strings against scripted output devices, then judges it
// by what the backend recorded, the handles left open and the shared SystemVolume. The fixture
// builds the clock, the backend and its devices before the node, because the node reads its output
// list once in SetUp and keeps it until a later refresh succeeds. Playback tests go through
// RunTest, which alternates between moving the clock and waiting for the node's own thread to
// refill, so the recorded bytes can be compared exactly. The last three tests need no node: they
// check the sound file parser and loader, the built-in tone and the bounded format list directly.
constexpr int kBlockMs = 120;

// Builds the canonical 44-byte PCM header without checking its arguments, so the tests can also
// make headers that must be refused. Integers are copied in host byte order, which matches the
// format only on a little-endian machine.
std::vector<uint8_t> WavHeader(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits,
                               uint32_t length) {
  // Integer division: 1 channel of 16 bits gives 2, 2 channels of 16 bits give 4, and 12 bits mono
  // gives 1.
  const uint16_t align = static_cast<uint16_t>(channels * bits / 8);
  const uint32_t byte_rate = align * rate;
  // The RIFF size leaves out the first 8 bytes of the file, so it is the other 36 header bytes
  // plus the data.
  const uint32_t riff = 36 + length;
  const uint32_t fmt = 16;
  std::vector<uint8_t> h(44);
  std::memcpy(h.data(), "RIFF", 4);
  std::memcpy(h.data() + 4, &riff, 4);
  std::memcpy(h.data() + 8, "WAVEfmt ", 8);
  std::memcpy(h.data() + 16, &fmt, 4);
  std::memcpy(h.data() + 20, &tag, 2);
  std::memcpy(h.data() + 22, &channels, 2);
  std::memcpy(h.data() + 24, &rate, 4);
  std::memcpy(h.data() + 28, &byte_rate, 4);
  std::memcpy(h.data() + 32, &align, 2);
  std::memcpy(h.data() + 34, &bits, 2);
  std::memcpy(h.data() + 36, "data", 4);
  std::memcpy(h.data() + 40, &length, 4);
  return h;
}

// The built-in tone's samples, from its formula.
int16_t ToneSample(int i) {
  const double t = i / 8000.0;
  // The envelope rises to about 0.92 near t = 0.25 and then decays towards 0.1. The five sine
  // weights add up to 2.34, so a sample stays below about 21,600 and fits in 16 bits.
  const double a = std::exp(-std::pow((t + 0.2) * 1.8, 1.5)) * (4 * (t + 0.1) + 0.3) + 0.1;
  const double s = 0.62 * std::sin(2901.36 * t) + 0.39 * std::sin(4019.2 * t) +
                   0.4 * std::sin(1256 * t) + 0.21 * std::sin(6041.36 * t) +
                   0.72 * std::sin(2185.44 * t);
  // Truncation towards zero is part of the expected result; rounding to nearest would break the
  // exact comparisons by one on many samples.
  return static_cast<int16_t>(std::trunc(10000 * a * s));
}

class AudioPlaybackNodeTest : public ::testing::Test {
 protected:
  AudioPlaybackNodeTest() : clock_(7000), random_(1), backend_(clock_, random_) {
    std::vector<kx::VirtualDevice> outputs;
    outputs.emplace_back("Speakers");
    kx::VirtualDevice narrow("Phone line");
    // With one rate left, a format probe finds a single entry here, against three on the default
    // device.
    narrow.rates = {8000};
    outputs.push_back(narrow);
    // Must happen before SetUp, whose Refresh has to find these two outputs.
    backend_.SetDevices(kx::AudioDirection::kPlayback, outputs);
  }

  void SetUp() override {
    // mkdtemp overwrites the six X characters in place, so the pattern has to be a writable string
    // and holds the real directory name afterwards.
    std::string pattern = (std::filesystem::temp_directory_path() / "playback-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    node_ = std::make_unique<AudioPlaybackNode>(nullptr, backend_, volume_);
    // The second path is never written, so a test that leaves out test.wav, or writes an unusable
    // one, has no other file to fall back on.
    node_->set_test_sound_paths({(dir_ / "test.wav").string(), (dir_ / "none.wav").string()});
    ASSERT_EQ(node_->Refresh(), 0);
  }
  void TearDown() override {
    // The node goes first, because its destruction also ends a test playback still running when a
    // test returns.
    node_.reset();
    std::filesystem::remove_all(dir_);
  }

  int Command(int op, const char* command, kx::Variant* value) {
    return node_->OnCommand(op, command, value);
  }
  void WriteTestWav(const std::vector<uint8_t>& header, const std::vector<uint8_t>& data) {
    std::ofstream out(dir_ / "test.wav", std::ios::binary);
    out.write(reinterpret_cast<const char*>(header.data()),
              static_cast<std::streamsize>(header.size()));
    out.write(reinterpret_cast<const char*>(data.data()),
              static_cast<std::streamsize>(data.size()));
  }
  // Waits (the test thread runs on its own) until the device has accepted `count` blocks and,
  // with `playing`, until the thread has started the handle it fills paused.
  bool WaitForBlocks(uint64_t count, bool playing = false) {
    // The deadline uses real time, since the manual clock stands still while this loop waits. A
    // stuck thread then gives a failure after 10 seconds instead of a hang.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (backend_.BlocksAccepted() < count || (playing && backend_.PlayingOutputs() == 0)) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
  }
  // Starts the test on `name` and lets the ten silent blocks and `blocks` more play; each
  // block that comes back is refilled by the test thread before the clock moves on.
  void RunTest(const char* name, int blocks) {
    // The accepted count runs on over the backend's whole life, so a second run in one test has to
    // count from here.
    const uint64_t before = backend_.BlocksAccepted();
    kx::Variant device = kx::Variant::Bstr(name);
    ASSERT_EQ(Command(kOpExecute, "TestPlayback", &device), kNodeDone);
    ASSERT_TRUE(node_->test_running());
    // The clock must not move before the silence starts, or the run starts after it.
    ASSERT_TRUE(WaitForBlocks(before + 10, true));
    // Each round ends one 120 ms block and waits for its replacement. With blocks = 4 there are 14
    // rounds: 14 blocks have been heard, ten of them silent, and 24 have been accepted.
    for (int k = 1; k <= 10 + blocks; ++k) {
      clock_.Advance(std::chrono::milliseconds(kBlockMs));
      backend_.Pump();
      // A failed assertion leaves only this helper and the calling test goes on, so callers check
      // the recorded size before they index into it.
      ASSERT_TRUE(WaitForBlocks(before + 10 + k)) << k;
    }
  }
  std::vector<uint8_t> PlayedAfterSilence(int output) {
    std::vector<uint8_t> all = backend_.Recording(output);
    // A block is 120 ms of 8000 Hz 16-bit mono, 960 samples or 1920 bytes. The recording grows
    // with every run, so cutting ten blocks off the front fits only the first run of a test.
    if (all.size() < 10 * 1920) return {};
    return std::vector<uint8_t>(all.begin() + 10 * 1920, all.end());
  }

  // Declaration order matters: the backend is constructed from the clock and the generator, and
  // the node from the backend and the volume, so each must exist before its user and outlive it.
  kx::ManualClock clock_;
  kx::SeededRandom random_;
  kx::VirtualAudioBackend backend_;
  SystemVolume volume_;
  std::filesystem::path dir_;
  std::unique_ptr<AudioPlaybackNode> node_;
};

TEST_F(AudioPlaybackNodeTest, ListsTheOutputsAndKeepsTheListWithoutAny) {
  kx::Variant list;
  ASSERT_EQ(Command(kOpGet, "AudioRenderList", &list), kNodeDone);
  ASSERT_EQ(list.array().size(), 3u);
  EXPECT_EQ(list.array()[0].bstr(), "Default");
  EXPECT_EQ(list.array()[2].bstr(), "Phone line");
  // DeviceId gives the backend's device number, not the list position: "Phone line" is entry 2 of
  // the list but device 1, because "Default" takes the first entry.
  EXPECT_EQ(node_->DeviceId("Phone line"), 1);
  EXPECT_EQ(node_->DeviceId("Other"), AudioPlaybackNode::kNotListed);
  backend_.SetDevices(kx::AudioDirection::kPlayback, {});
  kx::Variant ignored;
  // A refresh that finds no output fails and leaves the old list in place, as the next get shows.
  EXPECT_EQ(Command(kOpExecute, "AudioRenderList", &ignored), kNodeBadArgument);
  ASSERT_EQ(Command(kOpGet, "AudioRenderList", &list), kNodeDone);
  EXPECT_EQ(list.array().size(), 3u);
  EXPECT_EQ(Command(kOpSet, "AudioRenderList", &list), kNodeUnknownCommand);
  EXPECT_EQ(Command(kOpGet, "Unknown", &list), kNodeUnknownCommand);
}

TEST_F(AudioPlaybackNodeTest, ProbeFormatsKeepsWhatTheDeviceOpens) {
  struct Case {
    int index;
    int result;
    int count;
  };
  // The index is a list position: 0 is "Default", 1 "Speakers", 2 "Phone line". Positions 3 and -1
  // lie just outside the list, return -1 and leave no formats from the probe before.
  const Case cases[] = {{0, 0, 3}, {1, 0, 3}, {2, 0, 1}, {3, -1, 0}, {-1, -1, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.index);
    EXPECT_EQ(node_->ProbeFormats(c.index), c.result);
    EXPECT_EQ(node_->formats().count(), c.count);
  }
  node_->ProbeFormats(2);
  AudioFormatEntry entry;
  ASSERT_EQ(node_->formats().Copy(0, &entry), 0);
  // 960 samples at 8000 Hz last 120 ms, which ties the first two fields to the rate.
  EXPECT_EQ(entry, (AudioFormatEntry{960, 120, 8000, 1, 16, 49}));
  // Probing opens the device to learn what it takes, so each handle must be closed again.
  EXPECT_EQ(backend_.OpenHandles(), 0);
  // A device that went away since the list was made cannot be asked.
  std::vector<kx::VirtualDevice> one;
  one.emplace_back("Speakers");
  backend_.SetDevices(kx::AudioDirection::kPlayback, one);
  // Position 2 is still in the node's list, but its device 1 no longer exists. That gives -2,
  // distinct from the -1 for a position outside the list, and the earlier formats are cleared too.
  EXPECT_EQ(node_->ProbeFormats(2), -2);
  EXPECT_EQ(node_->formats().count(), 0);
}

TEST_F(AudioPlaybackNodeTest, SystemVolumeKeepsSixteenBitsAndScalesEveryOutput) {
  kx::Variant value;
  ASSERT_EQ(Command(kOpGet, "SystemVolume", &value), kNodeDone);
  EXPECT_EQ(value, kx::Variant::Int(0));
  EXPECT_FALSE(backend_.OutputVolume().has_value());  // nothing scaled until first set

  value = kx::Variant::I4(0x12345);
  ASSERT_EQ(Command(kOpSet, "SystemVolume", &value), kNodeDone);
  ASSERT_EQ(Command(kOpGet, "SystemVolume", &value), kNodeDone);
  // Only the low 16 bits are kept: 0x12345 becomes 0x2345.
  EXPECT_EQ(value, kx::Variant::Int(0x2345));
  // The 16-bit level is repeated in both halves of the 32-bit output volume.
  EXPECT_EQ(backend_.OutputVolume(), 0x23452345u);

  // A separate handle, opened after the volume was set, shows that the scaling covers outputs the
  // node did not open itself.
  kx::WaveOut out(backend_);
  ASSERT_EQ(out.Open(0, kx::WaveFormat::Pcm(8000), nullptr), kx::kAudioOk);
  std::vector<int16_t> samples(960, 20000);
  kx::WaveBlock block;
  block.data = reinterpret_cast<uint8_t*>(samples.data());
  block.buffer_length = 1920;
  out.Prepare(block);
  out.Write(block);
  clock_.Advance(std::chrono::milliseconds(kBlockMs));
  backend_.Pump();
  const std::vector<uint8_t> heard = backend_.Recording(0);
  ASSERT_EQ(heard.size(), 1920u);
  int16_t first = 0;
  std::memcpy(&first, heard.data(), 2);
  // 20000 * 9029 / 65535 is 2755 after integer division, and the product 180,580,000 still fits an
  // int.
  EXPECT_EQ(first, 20000 * 0x2345 / 0xFFFF);
  EXPECT_EQ(Command(kOpSet, "SystemVolume", nullptr), kNodeBadArgument);
  kx::Variant text = kx::Variant::Bstr("x");
  EXPECT_EQ(Command(kOpSet, "SystemVolume", &text), kNodeBadArgument);
}

TEST_F(AudioPlaybackNodeTest, PrepareAudioRunsOnlyAsExecute) {
  kx::ModelMixer::Device card;
  kx::ModelMixer::Destination speakers;
  speakers.line.line.type = kx::MixerLineType::kSpeakersDestination;
  kx::ModelMixer::Control volume;
  volume.control.type = kx::MixerControlType::kVolume;
  volume.control.maximum = 100;
  volume.control.uniform = true;
  speakers.line.controls.push_back(volume);
  card.destinations.push_back(speakers);
  backend_.model_mixer().SetDevices({card});
  kx::Variant value;
  // Set and get must be refused without side effects, so the control is read back as 0 before
  // execute is tried.
  EXPECT_EQ(Command(kOpSet, "PrepareAudio", &value), kNodeBadArgument);
  EXPECT_EQ(Command(kOpGet, "PrepareAudio", &value), kNodeBadArgument);
  EXPECT_EQ(backend_.model_mixer().devices()[0].destinations[0].line.controls[0].values,
            std::vector<int32_t>{0});
  EXPECT_EQ(Command(kOpExecute, "PrepareAudio", &value), kNodeDone);
  // The control ends at 75 of its maximum of 100.
  EXPECT_EQ(backend_.model_mixer().devices()[0].destinations[0].line.controls[0].values,
            std::vector<int32_t>{75});
}

TEST_F(AudioPlaybackNodeTest, OpenPlaybackDeviceOnlyRemembersTheIndex) {
  // 100 is the value that stands for no chosen device. It is there before the first open and comes
  // back after a failed one.
  EXPECT_EQ(volume_.playback_index(), 100);
  EXPECT_EQ(node_->OpenPlaybackDevice(0), 0);
  EXPECT_EQ(volume_.playback_index(), 0);
  EXPECT_EQ(backend_.OpenHandles(), 0);
  EXPECT_EQ(node_->OpenPlaybackDevice(2), 0);
  EXPECT_EQ(volume_.playback_index(), 2);
  backend_.SetDevices(kx::AudioDirection::kPlayback, {});
  EXPECT_EQ(node_->OpenPlaybackDevice(0), -1);
  EXPECT_EQ(volume_.playback_index(), 100);
  node_->OpenPlaybackDevice(2);
  node_.reset();
  EXPECT_EQ(volume_.playback_index(), 100);
}

TEST_F(AudioPlaybackNodeTest, TestPlaysTheFilesDataPaddedWithSilence) {
  std::vector<uint8_t> data(1000);
  // The step of 13 makes the bytes repeat only every 256, so a shifted, swapped or repeated block
  // shows up in the comparison.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 13 + 1);
  WriteTestWav(WavHeader(1, 1, 8000, 16, 1000), data);
  RunTest("Speakers", 4);
  // 3840 bytes loop: the file's 1000 bytes, then silence.
  std::vector<uint8_t> sound = data;
  // Zero is silence for 16-bit samples. 3840 bytes are exactly two blocks, so the four blocks
  // played hold two whole passes, 7680 bytes.
  sound.resize(3840, 0);
  std::vector<uint8_t> expected;
  for (int k = 0; k < 2; ++k) expected.insert(expected.end(), sound.begin(), sound.end());
  const std::vector<uint8_t> played = PlayedAfterSilence(0);
  ASSERT_EQ(played.size(), expected.size());
  const std::string expected_path = (dir_ / "expected.raw").string();
  const std::string played_path = (dir_ / "played.raw").string();
  // The unnamed streams are destroyed at the end of each statement, which flushes and closes both
  // files before cmp reads them.
  std::ofstream(expected_path, std::ios::binary)
      .write(reinterpret_cast<const char*>(expected.data()),
             static_cast<std::streamsize>(expected.size()));
  std::ofstream(played_path, std::ios::binary)
      .write(reinterpret_cast<const char*>(played.data()),
             static_cast<std::streamsize>(played.size()));
  EXPECT_EQ(kx::testing::RunShell("cmp '" + expected_path + "' '" + played_path + "'").exit_code,
            0);

  // A non-string stops it.
  kx::Variant stop = kx::Variant::UI1(0);
  ASSERT_EQ(Command(kOpExecute, "TestPlayback", &stop), kNodeDone);
  EXPECT_FALSE(node_->test_running());
  // By the time the stop command returns, the playback thread must have closed its output.
  EXPECT_EQ(backend_.OpenHandles(), 0);
}

TEST_F(AudioPlaybackNodeTest, TestPlaysTheToneWithoutAUsableFile) {
  struct Case {
    const char* name;
    bool write;
    std::vector<uint8_t> header;
  };
  std::vector<uint8_t> not_riff = WavHeader(1, 1, 8000, 16, 4000);
  not_riff[0] = 'X';
  const Case cases[] = {
      {"no file", false, {}},
      {"not RIFF", true, not_riff},
      {"not PCM", true, WavHeader(3, 1, 8000, 16, 4000)},
      {"three channels", true, WavHeader(1, 3, 8000, 16, 4000)},
      {"a short header", true, std::vector<uint8_t>(30, 'R')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the file of the case before; removing a missing file is no error, so the first case
    // passes through here as well.
    std::filesystem::remove(dir_ / "test.wav");
    // The filler gives samples of 0x7F7F, far from the tone, which starts at 0, so a wrongly
    // accepted file fails at the first sample.
    if (c.write) WriteTestWav(c.header, std::vector<uint8_t>(4000, 0x7F));
    // Recordings pile up over the cases, so this case's bytes begin at the present size.
    const size_t before = backend_.Recording(0).size();
    RunTest("Speakers", 2);
    // An empty variant is not a string, so execute takes it as a stop.
    kx::Variant stop;
    Command(kOpExecute, "TestPlayback", &stop);
    const std::vector<uint8_t> all = backend_.Recording(0);
    // Ten silent blocks and two of tone must be there before the loop reads the 1920 samples, 3840
    // bytes, of those last two.
    ASSERT_GE(all.size(), before + 12 * 1920);
    for (int i = 0; i < 1920; ++i) {
      int16_t s = 0;
      std::memcpy(&s, all.data() + before + 10 * 1920 + 2 * i, 2);
      ASSERT_EQ(s, ToneSample(i)) << i;
    }
    EXPECT_EQ(backend_.OpenHandles(), 0);
  }
}

TEST_F(AudioPlaybackNodeTest, TheVolumeAppliesToTheTestAndSetGivesItAgain) {
  // Exactly 3840 bytes, so the loop needs no silent padding and every sample has the same value.
  std::vector<uint8_t> data(3840);
  for (size_t i = 0; i < data.size(); i += 2) {
    const int16_t s = 16000;
    std::memcpy(data.data() + i, &s, 2);
  }
  WriteTestWav(WavHeader(1, 1, 8000, 16, 3840), data);
  kx::Variant half = kx::Variant::I4(0x8000);
  ASSERT_EQ(Command(kOpSet, "SystemVolume", &half), kNodeDone);
  RunTest("Default", 1);
  // Something else changed the layer's gain; "TestPlayback" set gives the test the stored one.
  backend_.SetOutputVolume(0xFFFFFFFF);
  kx::Variant any;
  // The value passed with set is ignored; the node applies the level kept in its SystemVolume, and
  // the test has to be running at this point.
  ASSERT_EQ(Command(kOpSet, "TestPlayback", &any), kNodeDone);
  EXPECT_EQ(backend_.OutputVolume(), 0x80008000u);
  const std::vector<uint8_t> played = PlayedAfterSilence(0);
  ASSERT_EQ(played.size(), 1920u);
  int16_t s = 0;
  std::memcpy(&s, played.data(), 2);
  // The block was heard before the gain was changed from outside, so it carries the stored level:
  // 16000 * 32768 / 65535 is 8000.
  EXPECT_EQ(s, 16000 * 0x8000 / 0xFFFF);
}

TEST_F(AudioPlaybackNodeTest, TestPlaybackRefusesUnknownNamesAndEndsWithoutAnOutput) {
  kx::Variant name = kx::Variant::Bstr("Headphones");
  // The name is looked up in the node's list before a thread starts, so an unknown one leaves
  // nothing running.
  EXPECT_EQ(Command(kOpExecute, "TestPlayback", &name), kNodeBadArgument);
  EXPECT_FALSE(node_->test_running());
  EXPECT_EQ(Command(kOpGet, "TestPlayback", &name), kNodeUnknownCommand);

  // The list still names the device, but the machine has no output any more: the thread
  // ends by itself, and stopping it returns at once.
  backend_.SetDevices(kx::AudioDirection::kPlayback, {});
  name = kx::Variant::Bstr("Speakers");
  ASSERT_EQ(Command(kOpExecute, "TestPlayback", &name), kNodeDone);
  const auto start = std::chrono::steady_clock::now();
  kx::Variant stop;
  ASSERT_EQ(Command(kOpExecute, "TestPlayback", &stop), kNodeDone);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  EXPECT_FALSE(node_->test_running());
}

TEST(TestSoundTest, HeaderFieldsAreCheckedAndTheLengthHeld) {
  struct Case {
    const char* name;
    std::vector<uint8_t> header;
    bool usable;
    uint32_t length;
  };
  std::vector<uint8_t> not_wave = WavHeader(1, 1, 8000, 16, 5000);
  not_wave[8] = 'w';
  std::vector<uint8_t> wrong_align = WavHeader(1, 1, 8000, 16, 5000);
  // The low byte of the block align goes from 2 to 4, which no longer fits one 16-bit channel.
  wrong_align[32] = 4;
  std::vector<uint8_t> wrong_rate = WavHeader(1, 1, 8000, 16, 5000);
  // The byte rate 16000 is 0x3E80; clearing its low byte gives 15872, which disagrees with rate
  // times align.
  wrong_rate[28] = 0;
  // Accepted lengths are held between 3840 and 524288 bytes: 1000 is raised to 3840, 524289 is cut
  // to 524288, and 524287 stays as it is. A length outside the range does not make a header
  // unusable.
  const Case cases[] = {
      {"1000 bytes", WavHeader(1, 1, 8000, 16, 1000), true, 3840},
      {"0 bytes", WavHeader(1, 1, 8000, 16, 0), true, 3840},
      {"3840 bytes", WavHeader(1, 2, 44100, 16, 3840), true, 3840},
      {"524287 bytes", WavHeader(1, 1, 22050, 8, 524287), true, 524287},
      {"524289 bytes", WavHeader(1, 1, 8000, 16, 524289), true, 524288},
      {"10,000,000 bytes", WavHeader(1, 1, 8000, 16, 10000000), true, 524288},
      {"4000 Hz", WavHeader(1, 1, 4000, 16, 5000), true, 5000},
      {"3000 Hz", WavHeader(1, 1, 3000, 16, 5000), false, 0},
      {"200 kHz", WavHeader(1, 1, 200000, 16, 5000), false, 0},
      {"12 bits", WavHeader(1, 1, 8000, 12, 5000), false, 0},
      {"no channels", WavHeader(1, 0, 8000, 16, 5000), false, 0},
      {"tag 2", WavHeader(2, 1, 8000, 16, 5000), false, 0},
      {"not WAVE", not_wave, false, 0},
      {"block align disagrees", wrong_align, false, 0},
      {"byte rate disagrees", wrong_rate, false, 0},
      {"43 bytes", std::vector<uint8_t>(43, 0), false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<TestWavHeader> parsed = TestSound::ParseHeader(c.header);
    ASSERT_EQ(parsed.has_value(), c.usable);
    // A refused header has no value to read, so the length of 0 in those rows is only a filler.
    if (parsed) {
      EXPECT_EQ(parsed->length, c.length);
    }
  }
}

TEST(TestSoundTest, ALongFileIsCutAndAShortOnePaddedWithSilence) {
  std::string pattern = (std::filesystem::temp_directory_path() / "sound-XXXXXX").string();
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  const std::filesystem::path dir = pattern;
  // Each call replaces the file, and the stream closes when the lambda returns, before Load opens
  // it. The header must hold at least 44 bytes, as that many are written regardless of its size.
  const auto write = [&](const std::vector<uint8_t>& header, size_t data_bytes) {
    std::ofstream out(dir / "t.wav", std::ios::binary);
    out.write(reinterpret_cast<const char*>(header.data()), 44);
    const std::vector<char> data(data_bytes, 0x11);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
  };
  // The header claims more than the file holds, and both exceed the limit. The last kept byte
  // being 0x11 shows that the buffer was filled from the file and not padded.
  write(WavHeader(1, 1, 8000, 16, 10000000), 600000);
  std::optional<TestSound> sound = TestSound::Load((dir / "t.wav").string());
  ASSERT_TRUE(sound.has_value());
  EXPECT_EQ(sound->data.size(), 524288u);
  EXPECT_EQ(sound->data.back(), 0x11);
  // 6000 is within the limits, so the buffer takes the header's length although only 100 bytes
  // follow. The rest is padding.
  write(WavHeader(1, 1, 8000, 8, 6000), 100);
  sound = TestSound::Load((dir / "t.wav").string());
  ASSERT_TRUE(sound.has_value());
  ASSERT_EQ(sound->data.size(), 6000u);
  EXPECT_EQ(sound->data[99], 0x11);
  // 8-bit samples are unsigned with their middle at 0x80; padding with 0 would give a full
  // negative level instead of silence.
  EXPECT_EQ(sound->data[100], 0x80);  // 8-bit silence
  EXPECT_FALSE(TestSound::Load((dir / "missing.wav").string()).has_value());
  std::filesystem::remove_all(dir);

  const TestSound tone = TestSound::Tone();
  EXPECT_EQ(tone.format, kx::WaveFormat::Pcm(8000));
  // 40000 bytes are 20000 samples, 2.5 seconds at 8000 Hz.
  ASSERT_EQ(tone.data.size(), 40000u);
  int peak = 0;
  for (int i = 0; i < 20000; ++i) {
    int16_t s = 0;
    std::memcpy(&s, tone.data.data() + 2 * i, 2);
    ASSERT_EQ(s, ToneSample(i)) << i;
    peak = std::max(peak, std::abs(static_cast<int>(s)));
  }
  // The bounds catch a tone that is too quiet or comes close to the 16-bit limit of 32767.
  EXPECT_GT(peak, 20000);
  EXPECT_LT(peak, 23000);
}

TEST(AudioFormatListTest, HoldsUpTo128EntriesAndFindsByFormat) {
  AudioFormatList list;
  EXPECT_EQ(list.Get(0), nullptr);
  AudioFormatEntry entry;
  EXPECT_EQ(list.Copy(0, &entry), -1);
  // Add returns the new entry's index. 1280 samples at 11025 Hz last 116.1 ms, held as 116.
  EXPECT_EQ(list.Add({1280, 116, 11025, 1, 16, 49}), 0);
  EXPECT_EQ(list.Add(AudioFormatEntry{}), 1);
  // Find leaves out the first two fields, so 9999 and 0 do not matter. The match is the default
  // entry at index 1, which therefore describes 8000 Hz, 1 channel and 16 bits.
  EXPECT_EQ(list.Find({9999, 0, 8000, 1, 16, 49}), 1);
  EXPECT_EQ(list.Find({1280, 116, 11025, 2, 16, 49}), -1);
  EXPECT_EQ(list.Copy(0, nullptr), -1);
  for (int i = 2; i < 128; ++i) ASSERT_EQ(list.Add(AudioFormatEntry{}), i);
  // A full list refuses the entry with -1 and keeps its 128, indices 0 to 127.
  EXPECT_EQ(list.Add(AudioFormatEntry{}), -1);
  EXPECT_EQ(list.count(), 128);
  list.Clear();
  EXPECT_EQ(list.count(), 0);
  // The same default entry was found before, so -1 here shows that Clear hides the old entries
  // from the search.
  EXPECT_EQ(list.Find(AudioFormatEntry{}), -1);
}

}  // namespace
}  // namespace morvelta
