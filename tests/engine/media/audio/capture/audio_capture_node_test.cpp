// The microphone list and a microphone source as the program and the sender drive them
// through node commands, with their values in a private store.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/core/config/config_key.h"
#include "engine/core/config/config_values.h"
#include "engine/core/node/engine_node.h"
#include "engine/media/audio/capture/audio_capture_devices.h"
#include "engine/media/audio/capture/audio_capture_source.h"
#include "platform/sys/manual_clock.h"
#include "platform/sys/seeded_random.h"
#include "tests/engine/core/config/config_store_fixture.h"
#include "tests/engine/media/audio/capture/capture_fixture.h"

namespace morvelta::test {
namespace {

// One block of the default format: 1920 bytes are 960 16-bit samples, which last 120 ms at 8000
// Hz.
constexpr int kBlockMs = 120;

// Builds the node tree Client, Sender, and under Sender the device list and the source "Mic".
// Tests send commands from the sender with paths relative to it, and time moves only through
// Advance().
class CaptureNodeTest : public morvelta::testing::ConfigStoreTest {
 protected:
  // The order of the inputs sets their device numbers: "Front Mic" is 0 and "USB Headset" is 1,
  // the same numbers the input scripts use. Both play the same sine, so expected levels do not
  // depend on the device chosen.
  CaptureNodeTest() : clock_(100000), random_(5), backend_(clock_, random_) {
    std::vector<kx::VirtualDevice> inputs;
    inputs.emplace_back("Front Mic");
    inputs.emplace_back("USB Headset");
    backend_.SetDevices(kx::AudioDirection::kCapture, inputs);
    backend_.SetInputScript(0, Sine);
    backend_.SetInputScript(1, Sine);
  }

  // Parents are made before their children, since each child takes a raw pointer to its parent.
  // Refresh() fills the name list from the inputs set in the constructor; if it fails, gtest skips
  // the test body.
  void SetUp() override {
    ConfigStoreTest::SetUp();
    client_ = std::make_unique<EngineNode>("Client", nullptr, nullptr, true);
    sender_ = std::make_unique<EngineNode>("Sender", client_.get(), nullptr, false);
    devices_ = std::make_unique<AudioCaptureDevices>(sender_.get(), backend_);
    ASSERT_EQ(devices_->Refresh(), 0);
  }
  // Children go before their parents, and all nodes before the base fixture ends, because the
  // source writes its device name and volume to the store when it closes.
  void TearDown() override {
    source_.reset();
    devices_.reset();
    sender_.reset();
    client_.reset();
    ConfigStoreTest::TearDown();
  }

  // Opens the source, not the microphone: the recorder stays closed until "Connect" or "Start". A
  // failed ASSERT here leaves only this helper, and the test body goes on.
  void OpenSource(const MediaFormat& format = AudioFormat(8000, kAudioTagGsm610, 1920)) {
    source_ = std::make_unique<AudioCaptureSource>("Mic", sender_.get(), backend_, echo_);
    source_->Open(devices_.get(), format);
    ASSERT_TRUE(source_->opened());
  }
  int Command(int op, const char* path, kx::Variant* value) {
    return sender_->Process(op, path, value);
  }
  // The clock moves first, so that the pump works with the new time and delivers the blocks that
  // have become due.
  void Advance(int ms) {
    clock_.Advance(std::chrono::milliseconds(ms));
    backend_.Pump();
  }
  // Gives the encoded length of the next block, or 0 when none is ready. A full default block
  // gives 195 bytes: 1920 / 640 = 3 GSM frames of 65 bytes each.
  int Frame() {
    std::vector<uint8_t> buffer(4096);
    int length = 0;
    source_->GetFrame(buffer, &length);
    return length;
  }
  // The stored path is Client\Mic: the sender node between the two does not appear in it.
  ConfigKey SourceKey() { return ConfigKey(ConfigKey::kCurrentUser, "Client\\Mic", false, true); }

  // The backend is constructed from the clock and the random source, so both must be declared
  // before it.
  kx::ManualClock clock_;
  kx::SeededRandom random_;
  kx::VirtualAudioBackend backend_;
  SpyEchoControl echo_;
  std::unique_ptr<EngineNode> client_;
  std::unique_ptr<EngineNode> sender_;
  std::unique_ptr<AudioCaptureDevices> devices_;
  std::unique_ptr<AudioCaptureSource> source_;
};

TEST_F(CaptureNodeTest, ListsTheMicrophonesAndKeepsTheListWhenThereAreNone) {
  kx::Variant list;
  ASSERT_EQ(Command(kOpGet, "AudioCaptureDevices\\AudioCaptureList", &list), kNodeDone);
  ASSERT_TRUE(list.IsArrayOfVariants());
  ASSERT_EQ(list.array().size(), 3u);
  EXPECT_EQ(list.array()[0].bstr(), "Default");
  EXPECT_EQ(list.array()[1].bstr(), "Front Mic");
  EXPECT_EQ(list.array()[2].bstr(), "USB Headset");
  // The list puts "Default" in front of the real devices, so a device's number is one less than
  // its place in the list: "USB Headset" is at 2 and has number 1.
  EXPECT_EQ(devices_->DeviceId("USB Headset"), 1);
  EXPECT_EQ(devices_->DeviceId("Default"), -1);
  EXPECT_EQ(devices_->DeviceId("Nothing"), AudioCaptureDevices::kNotListed);

  kx::Variant ignored;
  EXPECT_EQ(Command(kOpSet, "AudioCaptureDevices\\AudioCaptureList", &ignored),
            kNodeUnknownCommand);
  EXPECT_EQ(Command(kOpGet, "AudioCaptureDevices\\Other", &ignored), kNodeUnknownCommand);
  // Executing the list command looks for devices again. With none left it answers with an error,
  // and the three earlier entries stay.
  backend_.SetDevices(kx::AudioDirection::kCapture, {});
  EXPECT_EQ(Command(kOpExecute, "AudioCaptureDevices\\AudioCaptureList", &ignored),
            kNodeBadArgument);
  ASSERT_EQ(Command(kOpGet, "AudioCaptureDevices\\AudioCaptureList", &list), kNodeDone);
  EXPECT_EQ(list.array().size(), 3u);
}

TEST_F(CaptureNodeTest, ConnectChoosesTheDeviceByName) {
  OpenSource();
  struct Case {
    const char* name;
    kx::Variant argument;
    int32_t answer;
    bool open;
    std::string stored;
  };
  // The order of the cases matters. The unknown name opens nothing: the recorder is still open
  // from "Default" before it, though the unknown name is stored. "Front Mic" opens the recorder
  // again, so that the integer case can show it being closed.
  const Case cases[] = {
      {"a listed device", kx::Variant::Bstr("USB Headset"), 0, true, "USB Headset"},
      {"Default", kx::Variant::Bstr("Default"), 0, true, "Default"},
      {"an unknown name", kx::Variant::Bstr("Nothing"), -1, true, "Nothing"},
      {"the program's no-device byte", kx::Variant::UI1(0), -1, false, ""},
      {"a listed device again", kx::Variant::Bstr("Front Mic"), 0, true, "Front Mic"},
      {"an integer", kx::Variant::I4(3), -1, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A copy, because Connect overwrites its argument with the answer.
    kx::Variant value = c.argument;
    ASSERT_EQ(Command(kOpExecute, "Mic\\AudioCapture\\Connect", &value), kNodeDone);
    EXPECT_EQ(value, kx::Variant::Int(c.answer));
    EXPECT_EQ(source_->capture_node()->recorder().opened(), c.open);
    kx::Variant current;
    ASSERT_EQ(Command(kOpGet, "Mic\\AudioCapture\\CurrentCapture", &current), kNodeDone);
    EXPECT_EQ(current, kx::Variant::Bstr(c.stored));
  }
  kx::Variant none;
  EXPECT_EQ(Command(kOpExecute, "Mic\\AudioCapture\\Connect", nullptr), kNodeBadArgument);
  EXPECT_EQ(Command(kOpGet, "Mic\\AudioCapture\\Connect", &none), kNodeUnknownCommand);
  ASSERT_EQ(Command(kOpExecute, "Mic\\AudioCapture\\Disconnect", &none), kNodeDone);
  EXPECT_FALSE(source_->capture_node()->recorder().opened());
  EXPECT_EQ(backend_.OpenHandles(), 0);
}

TEST_F(CaptureNodeTest, StartAndStopFollowTheSendersBroadcasts) {
  OpenSource();
  kx::Variant name = kx::Variant::Bstr("Front Mic");
  ASSERT_EQ(Command(kOpExecute, "Mic\\AudioCapture\\Connect", &name), kNodeDone);
  Advance(kBlockMs);
  EXPECT_EQ(Frame(), 0);  // opened stopped

  // "Start" with a format address reopens with that format and starts.
  const MediaFormat g7231 = AudioFormat(8000, kAudioTagG7231, 960);
  // The variant carries only the address, so the format must outlive the broadcast.
  kx::Variant start = kx::Variant::FromPointer(&g7231);
  // A broadcast selects nodes by kind and needs no path; here it reaches the source's capture
  // node.
  sender_->Broadcast(kKindAudioCapture, kOpExecute, "Start", &start);
  EXPECT_EQ(source_->capture_node()->recorder().frame_bytes(), 960);
  Advance(60);
  EXPECT_EQ(Frame(), 48);  // two 24-byte frames
  EXPECT_EQ(Frame(), 0);

  // "Start" with 0 uses the format the source was opened with.
  kx::Variant zero = kx::Variant::IntPtr(0);
  sender_->Broadcast(kKindAudioCapture, kOpExecute, "Start", &zero);
  EXPECT_EQ(source_->capture_node()->recorder().frame_bytes(), 1920);
  Advance(kBlockMs);
  EXPECT_EQ(Frame(), 195);

  kx::Variant ignored;
  sender_->Broadcast(kKindAudioCapture, kOpExecute, "Stop", &ignored);
  // Stop fell exactly on a block's end, so there is no half-filled block left to read.
  Advance(5 * kBlockMs);
  EXPECT_EQ(Frame(), 0);
  EXPECT_TRUE(source_->capture_node()->recorder().opened());

  // A send format of 16000 Hz does not open the recorder; a closed one stays closed.
  ASSERT_EQ(Command(kOpExecute, "Mic\\AudioCapture\\Disconnect", &ignored), kNodeDone);
  const MediaFormat wide = AudioFormat(16000, kAudioTagGsm610, 1920);
  kx::Variant wide_start = kx::Variant::FromPointer(&wide);
  ASSERT_EQ(Command(kOpExecute, "Mic\\AudioCapture\\Start", &wide_start), kNodeDone);
  EXPECT_FALSE(source_->capture_node()->recorder().opened());
  Advance(kBlockMs);
  EXPECT_EQ(Frame(), 0);

  // Nothing happens for a stored name the list does not hold.
  name = kx::Variant::Bstr("Nothing");
  Command(kOpExecute, "Mic\\AudioCapture\\Connect", &name);
  ASSERT_EQ(Command(kOpExecute, "Mic\\AudioCapture\\Start", &zero), kNodeDone);
  EXPECT_FALSE(source_->capture_node()->recorder().opened());
}

TEST_F(CaptureNodeTest, LevelAndVolume) {
  OpenSource();
  kx::Variant name = kx::Variant::Bstr("Default");
  Command(kOpExecute, "Mic\\AudioCapture\\Connect", &name);
  kx::Variant zero = kx::Variant::Int(0);
  Command(kOpExecute, "Mic\\AudioCapture\\Start", &zero);
  Advance(kBlockMs);
  EXPECT_EQ(Frame(), 195);
  kx::Variant level;
  ASSERT_EQ(Command(kOpGet, "Mic\\AudioCapture\\MicrophoneLevel", &level), kNodeDone);
  EXPECT_NEAR(level.int_val(), 5657, 100);  // 8000 / sqrt(2)
  EXPECT_EQ(Command(kOpExecute, "Mic\\AudioCapture\\MicrophoneLevel", &level), kNodeDone);
  EXPECT_EQ(Command(kOpSet, "Mic\\AudioCapture\\MicrophoneLevel", &level), kNodeUnknownCommand);

  struct Case {
    kx::Variant set;
    int result;
    int32_t gain;
  };
  // Values are clamped to 0..65535. 40000 as UI2 must be read as unsigned; as a signed 16-bit
  // number it would be negative and end up as 0. The text is refused and leaves the gain alone, so
  // its expected 0 comes from the -5 case before it.
  const Case cases[] = {
      {kx::Variant::I4(14), kNodeDone, 14},           {kx::Variant::UI2(40000), kNodeDone, 40000},
      {kx::Variant::I4(70000), kNodeDone, 65535},     {kx::Variant::I4(-5), kNodeDone, 0},
      {kx::Variant::Bstr("12"), kNodeBadArgument, 0},
  };
  for (const Case& c : cases) {
    kx::Variant value = c.set;
    EXPECT_EQ(Command(kOpSet, "Mic\\AudioCapture\\MicrophoneVolume", &value), c.result);
    kx::Variant gain;
    ASSERT_EQ(Command(kOpGet, "Mic\\AudioCapture\\MicrophoneVolume", &gain), kNodeDone);
    EXPECT_EQ(gain, kx::Variant::Int(c.gain));
  }
  kx::Variant gain = kx::Variant::I4(14);
  Command(kOpSet, "Mic\\AudioCapture\\MicrophoneVolume", &gain);
  // The new gain shows only in a block recorded after it was set. The frame keeps its 195 bytes,
  // as the encoded length does not depend on loudness.
  Advance(kBlockMs);
  EXPECT_EQ(Frame(), 195);
  ASSERT_EQ(Command(kOpGet, "Mic\\AudioCapture\\MicrophoneLevel", &level), kNodeDone);
  EXPECT_EQ(level, kx::Variant::Int(0));
  kx::Variant other;
  EXPECT_EQ(Command(kOpGet, "Mic\\AudioCapture\\Gain", &other), kNodeUnknownCommand);
  // The source itself answers nothing.
  EXPECT_EQ(Command(kOpGet, "Mic\\Connect", &other), kNodeUnknownCommand);
}

TEST_F(CaptureNodeTest, DeviceNameAndVolumeAreSavedAtDestructionAndLoadedAtCreation) {
  {
    ConfigKey key = SourceKey();
    // The length 12 counts the 11 characters and the terminating zero.
    ASSERT_TRUE(key.SetValue("USB Headset", 12, ConfigKey::kText, config::kAudioDeviceName));
    const int32_t volume = 30000;
    ASSERT_TRUE(key.SetValue(&volume, 4, ConfigKey::kNumber, config::kAudioVolume));
  }
  OpenSource();
  kx::Variant value;
  ASSERT_EQ(Command(kOpGet, "Mic\\AudioCapture\\CurrentCapture", &value), kNodeDone);
  EXPECT_EQ(value, kx::Variant::Bstr("USB Headset"));
  ASSERT_EQ(Command(kOpGet, "Mic\\AudioCapture\\MicrophoneVolume", &value), kNodeDone);
  EXPECT_EQ(value, kx::Variant::Int(30000));
  // Loaded, not opened: the device opens on "Connect" or "Start".
  EXPECT_FALSE(source_->capture_node()->recorder().opened());
  kx::Variant zero = kx::Variant::Int(0);
  // Start with 0 opens the device whose name was loaded from the store, with no Connect before it.
  Command(kOpExecute, "Mic\\AudioCapture\\Start", &zero);
  EXPECT_TRUE(source_->capture_node()->recorder().opened());

  kx::Variant name = kx::Variant::Bstr("Front Mic");
  Command(kOpExecute, "Mic\\AudioCapture\\Connect", &name);
  kx::Variant gain = kx::Variant::I4(1234);
  Command(kOpSet, "Mic\\AudioCapture\\MicrophoneVolume", &gain);
  // The source object still exists when the values are read back below, so Close() alone is enough
  // to save them and to release the device.
  source_->Close();
  EXPECT_EQ(backend_.OpenHandles(), 0);
  ConfigKey key = SourceKey();
  char stored[64] = {};
  ASSERT_GT(key.GetValue(stored, sizeof stored, ConfigKey::kText, config::kAudioDeviceName), 0);
  EXPECT_STREQ(stored, "Front Mic");
  int32_t volume = 0;
  ASSERT_GT(key.GetValue(&volume, 4, ConfigKey::kNumber, config::kAudioVolume), 0);
  EXPECT_EQ(volume, 1234);
}

TEST_F(CaptureNodeTest, TheMicrophoneIsAnAudioSourceForTheBroadcastAndItsParentIsNot) {
  OpenSource();
  EXPECT_TRUE(source_->capture_node()->IsKind(kKindAudioCapture));
  EXPECT_FALSE(source_->capture_node()->IsKind(kKindVideoCapture));
  EXPECT_FALSE(source_->IsKind(kKindAudioCapture));
  // The handle is the address of the recorder's own block event, so it must not be kept past
  // Close(), after which the source returns null and GetFrame() yields nothing.
  EXPECT_EQ(source_->GetWaitHandle(), &source_->capture_node()->recorder().block_event());
  source_->Close();
  EXPECT_EQ(source_->GetWaitHandle(), nullptr);
  EXPECT_EQ(Frame(), 0);
}

}  // namespace
}  // namespace morvelta::test
