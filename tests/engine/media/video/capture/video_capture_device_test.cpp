// The capture device on scripted V4L2 cameras: building the graph in the chosen format, the
// failure of every step and the teardown from every stage, the commands, and the frames read.
#include <gtest/gtest.h>
#include <linux/videodev2.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/config/config_key.h"
#include "engine/core/config/config_values.h"
#include "tests/engine/media/video/capture/capture_fixture.h"
#include "tests/engine/media/video/capture/fake_cameras.h"

namespace morvelta::testing {
namespace {

// 100 ms between frames, which equals the step of the time in the block codes: frame i is captured
// at, and marked with, i * 100 ms.
constexpr int64_t kFrameIntervalUs = 100'000;

using CaptureDeviceTest = CaptureTest;

// Of the two sizes on offer, 352x288 is the smaller one that still covers 320x240, so it must be
// chosen. The block code is then read from a 320x240 I420 picture, which works only if the crop,
// the line padding and the colour conversion all fit the layout.
TEST_F(CaptureDeviceTest, ReadsTheCentreOfTheChosenFormatWhateverItsLayout) {
  struct Case {
    const char* name;
    uint32_t fourcc;
    uint32_t padding;
  };
  const Case cases[] = {
      {"I420", kYu12, 0},
      {"I420 with padded lines", kYu12, 32},
      {"YUYV", kYuyv, 0},
      {"YUYV with padded lines", kYuyv, 8},
      {"BGR24, top line first", kBgr3, 0},
      {"BGR24 padded", kBgr3, 12},
  };
  int node = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case adds a camera under a new node and name, because the cameras of earlier cases stay
    // in the fake device.
    const std::string name = "Cam" + std::to_string(node);
    kx::FakeCamera camera = Camera("video" + std::to_string(node++), name,
                                   {DiscreteFormat(c.fourcc, {{640, 480}, {352, 288}})});
    // The camera's line padding and that of its frames have to agree, or the lines would be read
    // at the wrong offsets.
    camera.line_padding = c.padding;
    camera.frames = BlockCodeFrames(c.fourcc, 352, 288, 3, kFrameIntervalUs, c.padding);
    fake_.AddCamera(camera);
    MakeDevice(320, 240);
    ASSERT_EQ(Connect(name), 0);
    EXPECT_EQ(device_->stage(), 10);
    const kx::FakeCameraState state = fake_.Inspect(camera.node);
    EXPECT_EQ(state.width, 352u);
    EXPECT_EQ(state.height, 288u);
    // Nothing has set a frame rate here, so this is the default of 15.
    EXPECT_EQ(state.frames_per_second, 15u);
    EXPECT_TRUE(state.streaming);

    // The first read takes the half the grabber has not written yet.
    ASSERT_EQ(fake_.Deliver(camera.node), 1);
    ASSERT_TRUE(WaitFrame());
    ReadCode();
    // Reads run one frame behind deliveries: the second delivery goes to the other half while the
    // read returns frame 1, and the third lets frame 2 be read.
    for (int frame = 1; frame <= 2; ++frame) {
      ASSERT_EQ(fake_.Deliver(camera.node), 1);
      ASSERT_TRUE(WaitFrame());
      const std::optional<kx::BlockCode> code = ReadCode();
      ASSERT_TRUE(code.has_value());
      EXPECT_EQ(code->counter, frame);
      EXPECT_EQ(code->time_ms, frame * 100);
    }
    device_.reset();
  }
}

TEST_F(CaptureDeviceTest, EveryFailingStepAnswersItsCodeAndTearsDownFromItsStage) {
  using Arrange = std::function<void(kx::FakeV4l2Device&)>;
  // Builds a step that alters only successful answers to the format query. Setting the format
  // still succeeds, so the device can notice the change only by checking what the driver reports
  // afterwards. The change is captured by value because the hook runs after this lambda has
  // returned.
  auto hook_format = [](std::function<void(v4l2_pix_format&)> change) -> Arrange {
    return [change](kx::FakeV4l2Device& fake) {
      fake.SetAnswerHook([change](unsigned long request, void* arg, size_t, int result) {
        if (request == VIDIOC_G_FMT && result == 0) change(static_cast<v4l2_format*>(arg)->fmt.pix);
        return result;
      });
    };
  };
  struct Case {
    const char* name;
    Arrange arrange;
    const char* connect;
    // The code that Connect leaves in its value, while the stage is how far the build had come.
    // Both are needed: -4 stands for a refused format at stage 3 and for a failure after it at
    // stage 4.
    int result;
    int stage;
  };
  // The cases follow the order of the build, from choosing a camera to the running stream. The
  // changed format answers each break one condition: another pixel format, a width of 160 below
  // the wanted 320, and a line of 100 bytes that cannot hold 352 pixels.
  const Case cases[] = {
      {"no name", nullptr, "", -1, 0},
      {"a name not listed", nullptr, "Nobody", -1, 0},
      {"no format large enough", nullptr, "Small", -1, 0},
      {"the device cannot be opened",
       [](kx::FakeV4l2Device& f) { f.SetFailure(kx::FakeCall::kOpen, true, 1); }, "Cam", -2, 2},
      {"the format is refused",
       [](kx::FakeV4l2Device& f) { f.SetFailure(kx::FakeCall::kSetFormat, true); }, "Cam", -4, 3},
      {"no buffers",
       [](kx::FakeV4l2Device& f) { f.SetFailure(kx::FakeCall::kRequestBuffers, true); }, "Cam", -3,
       3},
      {"buffers cannot be mapped",
       [](kx::FakeV4l2Device& f) { f.SetFailure(kx::FakeCall::kMmap, true); }, "Cam", -3, 3},
      {"the driver settled on another format",
       hook_format([](v4l2_pix_format& pix) { pix.pixelformat = kYuyv; }), "Cam", -4, 4},
      {"the driver settled on a smaller size",
       hook_format([](v4l2_pix_format& pix) { pix.width = 160; }), "Cam", -4, 4},
      {"the driver lies about its line length",
       hook_format([](v4l2_pix_format& pix) { pix.bytesperline = 100; }), "Cam", -4, 4},
      {"streaming is refused",
       [](kx::FakeV4l2Device& f) { f.SetFailure(kx::FakeCall::kStreamOn, true); }, "Cam", -4, 4},
      {"runs", nullptr, "Cam", 0, 10},
  };
  fake_.AddCamera(Camera("video0", "Cam", {DiscreteFormat(kYu12, {{352, 288}})}));
  fake_.AddCamera(Camera("video1", "Small", {DiscreteFormat(kYu12, {{160, 120}})}));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MakeDevice(320, 240);
    // Arranged after the device exists and before it connects, so that the failure meets the build
    // of the graph and not the setup.
    if (c.arrange) c.arrange(fake_);
    EXPECT_EQ(Connect(c.connect), c.result);
    EXPECT_EQ(device_->stage(), c.stage);
    // Every failure and the hook are switched off before the Disconnect, so that teardown runs on
    // a working driver and the next case starts without them.
    for (kx::FakeCall call :
         {kx::FakeCall::kOpen, kx::FakeCall::kSetFormat, kx::FakeCall::kRequestBuffers,
          kx::FakeCall::kMmap, kx::FakeCall::kStreamOn}) {
      fake_.SetFailure(call, false);
    }
    fake_.SetAnswerHook(nullptr);

    kx::Variant ignored;
    // Disconnect has to succeed from any stage, also from 0 where nothing was built. The counts of
    // the fake driver then show that no handle, mapping or buffer is left behind.
    EXPECT_EQ(Command(kOpExecute, "Disconnect", &ignored), kNodeDone);
    EXPECT_EQ(device_->stage(), 0);
    EXPECT_FALSE(device_->PeekMapping().present);
    const kx::FakeCameraState state = fake_.Inspect("video0");
    EXPECT_EQ(state.open_handles, 0);
    EXPECT_EQ(state.mapped_buffers, 0);
    EXPECT_EQ(state.buffers, 0);
    EXPECT_FALSE(state.streaming);
  }
}

TEST_F(CaptureDeviceTest, ConnectKeepsTheNameAndANonTextValueDisconnects) {
  fake_.AddCamera(Camera("video0", "Cam", {DiscreteFormat(kYu12, {{320, 240}})}));
  MakeDevice(320, 240);
  ASSERT_EQ(Connect("Cam"), 0);
  kx::Variant name;
  EXPECT_EQ(Command(kOpGet, "CurrentCamera", &name), kNodeDone);
  EXPECT_EQ(name, kx::Variant::Bstr("Cam"));
  // The name is kept although this connect fails, so CurrentCamera tells which camera was last
  // asked for, not which one is running.
  EXPECT_EQ(Connect("Gone"), -1);
  EXPECT_EQ(Command(kOpGet, "CurrentCamera", &name), kNodeDone);
  EXPECT_EQ(name, kx::Variant::Bstr("Gone"));

  // The program's camera slot sends a byte 0 for "no device".
  ASSERT_EQ(Connect("Cam"), 0);
  kx::Variant none = kx::Variant::UI1(0);
  // Two results come back: the return code says that the command was handled, and the value is
  // overwritten with the outcome of the connect, here -1. The running camera is torn down and the
  // kept name is cleared.
  EXPECT_EQ(Command(kOpExecute, "Connect", &none), kNodeDone);
  EXPECT_EQ(none, kx::Variant::Int(-1));
  EXPECT_EQ(device_->stage(), 0);
  EXPECT_EQ(Command(kOpGet, "CurrentCamera", &name), kNodeDone);
  EXPECT_EQ(name, kx::Variant::Bstr(""));
  // Connect is only known as an execute command, and it needs a value to read the name from and to
  // write its result to.
  EXPECT_EQ(Command(kOpGet, "Connect", &name), kNodeUnknownCommand);
  EXPECT_EQ(Command(kOpExecute, "Connect", nullptr), kNodeBadArgument);
}

TEST_F(CaptureDeviceTest, FrameRatesOfCameraAndGrabber) {
  fake_.AddCamera(Camera("video0", "Cam", {DiscreteFormat(kYu12, {{320, 240}})}));
  MakeDevice();
  kx::Variant value;
  EXPECT_EQ(Command(kOpGet, "CaptureFPS", &value), kNodeDone);
  // The limit before any connect, in hundredths: 2.5 frames a second.
  EXPECT_EQ(value, kx::Variant::Int(250));

  struct Case {
    int32_t set;
    int32_t stored;
  };
  // CameraFPS counts whole frames a second and is held between 5 and 30, so 60 is stored as 30 and
  // 2 as 5. The last case leaves 20 for the connect below.
  for (const Case& c : {Case{60, 30}, Case{2, 5}, Case{30, 30}, Case{5, 5}, Case{20, 20}}) {
    SCOPED_TRACE(c.set);
    kx::Variant rate = kx::Variant::I4(c.set);
    EXPECT_EQ(Command(kOpSet, "CameraFPS", &rate), kNodeDone);
    EXPECT_EQ(Command(kOpGet, "CameraFPS", &value), kNodeDone);
    EXPECT_EQ(value, kx::Variant::Int(c.stored));
  }
  kx::Variant text = kx::Variant::Bstr("fast");
  // A refused value changes nothing: the connect below still uses the 20 stored before it.
  EXPECT_EQ(Command(kOpSet, "CameraFPS", &text), kNodeBadArgument);

  // Used at the next connect: the camera's rate and the grabber's limit.
  ASSERT_EQ(Connect("Cam"), 0);
  EXPECT_EQ(fake_.Inspect("video0").frames_per_second, 20u);
  EXPECT_EQ(Command(kOpGet, "CaptureFPS", &value), kNodeDone);
  // Connecting replaces the grabber's limit with the camera's rate, 20 frames a second times 100.
  EXPECT_EQ(value, kx::Variant::Int(2000));
  kx::Variant limit = kx::Variant::Int(700);
  EXPECT_EQ(Command(kOpSet, "CaptureFPS", &limit), kNodeDone);
  EXPECT_EQ(Command(kOpGet, "CaptureFPS", &value), kNodeDone);
  EXPECT_EQ(value, kx::Variant::Int(700));
  // Execute drops the limit of 700 and goes back to the camera's own rate, 2000 again.
  EXPECT_EQ(Command(kOpExecute, "CaptureFPS", &value), kNodeDone);
  EXPECT_EQ(Command(kOpGet, "CaptureFPS", &value), kNodeDone);
  EXPECT_EQ(value, kx::Variant::Int(2000));

  // The sender's broadcast reaches the device (kind 0) through its source.
  kx::Variant broadcast = kx::Variant::Int(600);
  source_->Broadcast(kKindVideoCapture, kOpSet, "CaptureFPS", &broadcast);
  EXPECT_EQ(Command(kOpGet, "CaptureFPS", &value), kNodeDone);
  EXPECT_EQ(value, kx::Variant::Int(600));
  EXPECT_EQ(Command(kOpSet, "CaptureFPS", &text), kNodeBadArgument);
}

TEST_F(CaptureDeviceTest, StoredValuesLoadAndSave) {
  struct Case {
    int32_t stored;
    int32_t loaded;
  };
  ConfigKey& key = *source_->config_key();
  // A stored rate outside 5 to 40 is replaced by the default 15, not moved to the nearest bound:
  // 41 and 4 both load as 15. The upper bound differs from that of the CameraFPS command, which
  // stops at 30.
  for (const Case& c : {Case{50, 15}, Case{41, 15}, Case{40, 40}, Case{5, 5}, Case{4, 15}}) {
    SCOPED_TRACE(c.stored);
    ASSERT_TRUE(key.SetValue(&c.stored, 4, ConfigKey::kNumber, config::kVideoFrameRate));
    MakeDevice();
    EXPECT_EQ(device_->frame_rate(), c.loaded);
    // A device saves its settings by the time it is deleted. Were it left for MakeDevice to
    // delete, that save could replace the value the next round has just stored.
    device_.reset();
  }

  fake_.AddCamera(Camera("video0", "Cam", {DiscreteFormat(kYu12, {{320, 240}})}));
  const int32_t channel = 3;
  ASSERT_TRUE(key.SetValue(&channel, 4, ConfigKey::kNumber, config::kVideoChannel));
  const std::string stored_name = "Earlier Cam";
  // The length of 12 counts the 11 characters and the terminating zero.
  ASSERT_TRUE(key.SetValue(stored_name.c_str(), 12, ConfigKey::kText, config::kVideoDeviceName));
  MakeDevice();
  EXPECT_EQ(device_->channel(), 3);
  kx::Variant name;
  EXPECT_EQ(Command(kOpGet, "CurrentCamera", &name), kNodeDone);
  // The name comes from the store alone; no camera has been connected yet.
  EXPECT_EQ(name, kx::Variant::Bstr("Earlier Cam"));
  kx::Variant rate = kx::Variant::I4(25);
  EXPECT_EQ(Command(kOpSet, "CameraFPS", &rate), kNodeDone);
  ASSERT_EQ(Connect("Cam"), 0);
  // The camera has no inputs: its channel is 0.
  EXPECT_EQ(device_->channel(), 0);
  // The values are read back only after the device is gone, so that whatever it saves on deletion
  // is in the store.
  device_.reset();

  int32_t number = -1;
  EXPECT_GT(key.GetValue(&number, 4, ConfigKey::kNumber, config::kVideoFrameRate), 0);
  EXPECT_EQ(number, 25);
  EXPECT_GT(key.GetValue(&number, 4, ConfigKey::kNumber, config::kVideoChannel), 0);
  EXPECT_EQ(number, 0);
  // The camera offers no video standards, so the mode is saved as 0.
  EXPECT_GT(key.GetValue(&number, 4, ConfigKey::kNumber, config::kVideoMode), 0);
  EXPECT_EQ(number, 0);
  char text[64] = {};
  EXPECT_GT(key.GetValue(text, sizeof text, ConfigKey::kText, config::kVideoDeviceName), 0);
  EXPECT_STREQ(text, "Cam");
}

// Has a single format that fits the default 320x240, so that only the inputs and standards decide
// how the tests come out. The node is fixed, so a test can add just one such camera.
kx::FakeCamera AnalogCamera(std::vector<kx::FakeInput> inputs,
                            std::vector<kx::FakeStandard> standards) {
  kx::FakeCamera camera = Camera("video0", "Grabber", {DiscreteFormat(kYuyv, {{320, 240}})});
  camera.inputs = std::move(inputs);
  camera.standards = std::move(standards);
  return camera;
}

std::vector<std::string> Strings(const kx::Variant& value) {
  std::vector<std::string> names;
  for (const kx::Variant& name : value.array()) names.push_back(name.bstr());
  return names;
}

TEST_F(CaptureDeviceTest, CameraPinsListsAndRoutesTheInputs) {
  fake_.AddCamera(AnalogCamera({{"Composite 1", V4L2_INPUT_TYPE_CAMERA},
                                {"S-Video", V4L2_INPUT_TYPE_CAMERA},
                                {"Touch panel", V4L2_INPUT_TYPE_TOUCH},
                                {"Antenna", V4L2_INPUT_TYPE_TUNER},
                                {"Camera 1", V4L2_INPUT_TYPE_CAMERA}},
                               {}));
  // Stored before the device is made, since the channel is loaded on construction and routed at
  // the connect.
  const int32_t stored = 1;
  ASSERT_TRUE(
      source_->config_key()->SetValue(&stored, 4, ConfigKey::kNumber, config::kVideoChannel));
  MakeDevice();
  kx::Variant value;
  EXPECT_EQ(Command(kOpGet, "CameraPins", &value), kNodeBadArgument);  // not connected
  ASSERT_EQ(Connect("Grabber"), 0);
  EXPECT_EQ(fake_.Inspect("video0").input, 1);

  // The answer carries the current input in its upper 16 bits, so input 1 gives 65536 and input 0
  // gives 0. The value receives the names, which follow the kind of input: "Antenna" is listed as
  // "Tuner", and the touch panel is left out.
  EXPECT_EQ(Command(kOpGet, "CameraPins", &value), 1 << 16);
  EXPECT_EQ(Strings(value),
            (std::vector<std::string>{"Composite", "S-Video", "Tuner", "USB video"}));
  // The number is the driver's own input number: 3 is "Antenna", although it stands at position 2
  // in the list without the touch panel.
  kx::Variant input = kx::Variant::I4(3);
  EXPECT_EQ(Command(kOpSet, "CameraPins", &input), kNodeDone);
  EXPECT_EQ(fake_.Inspect("video0").input, 3);
  EXPECT_EQ(device_->channel(), 3);
  // The program's camera slot routes with execute.
  input = kx::Variant::I4(0);
  EXPECT_EQ(Command(kOpExecute, "CameraPins", &input), kNodeDone);
  EXPECT_EQ(fake_.Inspect("video0").input, 0);
  EXPECT_EQ(Command(kOpGet, "CameraPins", &value), 0);
  // An input the device does not have leaves the routing.
  input = kx::Variant::I4(9);
  // The command still answers that it is done; only the unchanged channel shows that input 9 was
  // not taken.
  EXPECT_EQ(Command(kOpSet, "CameraPins", &input), kNodeDone);
  EXPECT_EQ(device_->channel(), 0);
  input = kx::Variant::Bstr("one");
  EXPECT_EQ(Command(kOpSet, "CameraPins", &input), kNodeBadArgument);

  // A stored channel the device does not have routes input 0.
  device_.reset();
  const int32_t far = 7;
  ASSERT_TRUE(source_->config_key()->SetValue(&far, 4, ConfigKey::kNumber, config::kVideoChannel));
  MakeDevice();
  ASSERT_EQ(Connect("Grabber"), 0);
  EXPECT_EQ(device_->channel(), 0);
}

// With one input there is nothing to choose, so all three operations are refused although the
// camera is connected.
TEST_F(CaptureDeviceTest, CameraPinsNeedsTwoInputs) {
  fake_.AddCamera(AnalogCamera({{"Camera 1", V4L2_INPUT_TYPE_CAMERA}}, {}));
  MakeDevice();
  ASSERT_EQ(Connect("Grabber"), 0);
  kx::Variant value = kx::Variant::I4(0);
  EXPECT_EQ(Command(kOpGet, "CameraPins", &value), kNodeBadArgument);
  EXPECT_EQ(Command(kOpSet, "CameraPins", &value), kNodeBadArgument);
  EXPECT_EQ(Command(kOpExecute, "CameraPins", &value), kNodeBadArgument);
}

TEST_F(CaptureDeviceTest, CameraModeReadsAndSetsTheStandard) {
  fake_.AddCamera(AnalogCamera({{"Composite", V4L2_INPUT_TYPE_CAMERA}},
                               {{V4L2_STD_PAL, "PAL"}, {V4L2_STD_NTSC_M, "NTSC-M"}}));
  MakeDevice();
  kx::Variant value;
  EXPECT_EQ(Command(kOpGet, "CameraMode", &value), kNodeBadArgument);  // not connected
  ASSERT_EQ(Connect("Grabber"), 0);
  // PAL is B, G, H, I and D here; the stored mode 0 is no standard, so the driver keeps PAL.
  constexpr uint32_t kPal = 0x10 | 0x20 | 0x40 | 0x80 | 0x100;
  // These mode bits are numbered differently from the V4L2 standard bits, so the device has to
  // translate both ways: 0x1 set here must arrive at the driver as V4L2_STD_NTSC_M.
  constexpr uint32_t kNtscM = 0x1;
  EXPECT_EQ(device_->video_mode(), kPal);
  EXPECT_EQ(Command(kOpGet, "CameraMode", &value), kNodeDone);
  // The upper 32 bits hold the current standard and the lower 32 those the camera offers: 0x1F0
  // above 0x1F1 while PAL is active.
  EXPECT_EQ(value, kx::Variant::I8(static_cast<int64_t>(uint64_t{kPal} << 32 | kPal | kNtscM)));

  kx::Variant ntsc = kx::Variant::UI4(kNtscM);
  EXPECT_EQ(Command(kOpSet, "CameraMode", &ntsc), kNodeDone);
  EXPECT_EQ(fake_.Inspect("video0").standard, V4L2_STD_NTSC_M);
  EXPECT_EQ(device_->video_mode(), kNtscM);
  EXPECT_EQ(Command(kOpGet, "CameraMode", &value), kNodeDone);
  // Only the upper half changes to 0x1; the offered standards stay 0x1F1.
  EXPECT_EQ(value, kx::Variant::I8(static_cast<int64_t>(uint64_t{kNtscM} << 32 | kPal | kNtscM)));
  EXPECT_EQ(Command(kOpExecute, "CameraMode", &value), kNodeBadArgument);
}

// Without standards the mode stays 0, and both reading and setting it are refused even though the
// camera is connected.
TEST_F(CaptureDeviceTest, CameraModeWithoutStandards) {
  fake_.AddCamera(Camera("video0", "Cam", {DiscreteFormat(kYu12, {{320, 240}})}));
  MakeDevice();
  ASSERT_EQ(Connect("Cam"), 0);
  EXPECT_EQ(device_->video_mode(), 0u);
  kx::Variant value = kx::Variant::I4(1);
  EXPECT_EQ(Command(kOpGet, "CameraMode", &value), kNodeBadArgument);
  EXPECT_EQ(Command(kOpSet, "CameraMode", &value), kNodeBadArgument);
}

TEST_F(CaptureDeviceTest, PropertyPagesControlAndOtherCommands) {
  kx::FakeCamera camera = Camera("video0", "Cam", {DiscreteFormat(kYu12, {{320, 240}})});
  camera.frames = BlockCodeFrames(kYu12, 320, 240, 4, kFrameIntervalUs);
  fake_.AddCamera(camera);
  MakeDevice();
  kx::Variant value;
  EXPECT_EQ(Command(kOpGet, "CameraPropertyPage", &value), kNodeDone);
  EXPECT_EQ(value, kx::Variant::Bool(false));
  EXPECT_EQ(Command(kOpExecute, "CameraPropertyPage", &value), kNodeUnknownCommand);
  EXPECT_EQ(Command(kOpGet, "Unknown", &value), kNodeUnknownCommand);
  EXPECT_TRUE(device_->IsKind(kKindVideoCapture));
  EXPECT_FALSE(device_->IsKind(kKindAudioCapture));

  kx::Variant run = kx::Variant::Bool(false);
  EXPECT_EQ(Command(kOpExecute, "CameraControl", &run), kNodeDone);  // not running: nothing
  ASSERT_EQ(Connect("Cam"), 0);
  // False pauses the stream without taking the graph down: the fake has no frame to deliver, yet
  // the stage is still 10 at the end of the test.
  EXPECT_EQ(Command(kOpExecute, "CameraControl", &run), kNodeDone);
  EXPECT_FALSE(fake_.Inspect("video0").streaming);
  EXPECT_EQ(fake_.Deliver("video0"), 0);
  run = kx::Variant::Bool(true);
  EXPECT_EQ(Command(kOpExecute, "CameraControl", &run), kNodeDone);
  EXPECT_TRUE(fake_.Inspect("video0").streaming);
  // One call comes from the connect and one from resuming, so the pause really stopped the
  // driver's stream and did not just ignore its frames.
  EXPECT_EQ(fake_.Inspect("video0").stream_on_calls, 2);
  ASSERT_EQ(fake_.Deliver("video0"), 1);
  EXPECT_TRUE(WaitFrame());
  EXPECT_EQ(Command(kOpGet, "CameraControl", &run), kNodeBadArgument);
  EXPECT_EQ(device_->stage(), 10);
}

TEST_F(CaptureDeviceTest, ReadFrameFlipsTheHalfAndClearsTheCounter) {
  kx::FakeCamera camera = Camera("video0", "Cam", {DiscreteFormat(kYu12, {{320, 240}})});
  camera.frames = BlockCodeFrames(kYu12, 320, 240, 4, kFrameIntervalUs);
  fake_.AddCamera(camera);
  MakeDevice();
  // The missing mapping alone makes this fail; with a mapping, a read with no buffers at all
  // succeeds.
  EXPECT_EQ(device_->ReadFrame(nullptr, nullptr, nullptr), -1);  // no mapping
  ASSERT_EQ(Connect("Cam"), 0);
  VideoCaptureDevice::MappingHeader header = device_->PeekMapping();
  ASSERT_TRUE(header.present);
  EXPECT_EQ(header.flags, 0);
  EXPECT_EQ(header.frames, 0u);

  ASSERT_EQ(fake_.Deliver("video0"), 1);
  ASSERT_TRUE(WaitFrame());
  // Counts the frames written since the last read, which sets it back to 0.
  EXPECT_EQ(device_->PeekMapping().frames, 1u);
  int32_t rate = -1;
  std::optional<kx::BlockCode> code = ReadCode(&rate);
  // The half read first was never written.
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, (kx::BlockCode{0, 0}));
  // One interval of 100 ms (from time 0): 100 frames per 10 s.
  EXPECT_EQ(rate, 100);
  header = device_->PeekMapping();
  // The read has switched the halves, so the grabber now writes half 1, and frame 1 waits in half
  // 0 for the next read.
  EXPECT_EQ(header.flags, 1);
  EXPECT_EQ(header.frames, 0u);

  // With no read in between, frames 2 and 3 both go to half 1 and the later one replaces the
  // earlier. The next read therefore returns frame 1 from half 0, and the one after it frame 3;
  // frame 2 is lost.
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(fake_.Deliver("video0"), 1);
    ASSERT_TRUE(WaitFrame());
  }
  EXPECT_EQ(device_->PeekMapping().frames, 2u);
  code = ReadCode(&rate);
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(code->counter, 1);
  // Three intervals of 100 ms in the ring.
  EXPECT_EQ(rate, 300);
  header = device_->PeekMapping();
  EXPECT_EQ(header.flags, 0);
  EXPECT_EQ(header.frames, 0u);
  // No new frame is needed for this read: the switch before it has made half 1 readable.
  code = ReadCode();
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(code->counter, 3);
}

TEST_F(CaptureDeviceTest, ReadFrameGivesUpAfter100msOfABusyMutex) {
  fake_.AddCamera(Camera("video0", "Cam", {DiscreteFormat(kYu12, {{320, 240}})}));
  MakeDevice();
  ASSERT_EQ(Connect("Cam"), 0);
  std::unique_lock<std::timed_mutex> held(device_->mapping_mutex());
  int result = 0;
  std::chrono::steady_clock::duration waited{};
  // The read runs on its own thread because this one holds the mutex, and locking a
  // std::timed_mutex again from the thread that owns it is undefined.
  std::thread reader([&] {
    const auto start = std::chrono::steady_clock::now();
    result = device_->ReadFrame(nullptr, nullptr, nullptr);
    waited = std::chrono::steady_clock::now() - start;
  });
  // Joining comes before the checks, since result and waited are plain variables written by the
  // reader.
  reader.join();
  held.unlock();
  EXPECT_EQ(result, -1);
  EXPECT_GE(waited, std::chrono::milliseconds(100));
  // A read that gave up must leave the halves as they were, or the reader and the grabber would
  // get out of step.
  EXPECT_EQ(device_->PeekMapping().flags, 0);
  EXPECT_EQ(device_->ReadFrame(nullptr, nullptr, nullptr), 0);
}

TEST_F(CaptureDeviceTest, BrokenFramesAreRequeuedUnseen) {
  kx::FakeCamera camera = Camera("video0", "Cam", {DiscreteFormat(kYu12, {{320, 240}})});
  camera.frames = BlockCodeFrames(kYu12, 320, 240, 6, kFrameIntervalUs);
  const int64_t picture = 320 * 240 * 3 / 2;
  camera.frames[0].bytesused = picture + 1;  // past its buffer
  camera.frames[1].bytesused = picture - 1;  // shorter than the picture
  camera.frames[2].flags = V4L2_BUF_FLAG_ERROR;
  fake_.AddCamera(camera);
  MakeDevice();
  ASSERT_EQ(Connect("Cam"), 0);
  // All four are delivered by the driver, but the first three are dropped before they reach the
  // grabber, so the mapping counts only frame 4.
  ASSERT_EQ(fake_.Deliver("video0", 4), 4);
  ASSERT_TRUE(WaitFrame());
  EXPECT_EQ(device_->PeekMapping().frames, 1u);
  // Reads the half that was never written and switches the halves, so that the read after frame 5
  // returns frame 4.
  ReadCode();
  ASSERT_EQ(fake_.Deliver("video0"), 1);
  ASSERT_TRUE(WaitFrame());
  const std::optional<kx::BlockCode> code = ReadCode();
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(code->counter, 4);
}

TEST_F(CaptureDeviceTest, ACameraThatFailsOrDisappearsMidStreamIsTornDownCleanly) {
  // Each round has a camera of its own, so the second does not depend on the state the first one
  // was left in.
  for (bool disappear : {false, true}) {
    SCOPED_TRACE(disappear ? "disappears" : "dequeue fails");
    const std::string node = disappear ? "video1" : "video0";
    const std::string name = disappear ? "Gone" : "Failing";
    kx::FakeCamera camera = Camera(node, name, {DiscreteFormat(kYu12, {{320, 240}})});
    camera.frames = BlockCodeFrames(kYu12, 320, 240, 4, kFrameIntervalUs);
    fake_.AddCamera(camera);
    MakeDevice();
    ASSERT_EQ(Connect(name), 0);
    ASSERT_EQ(fake_.Deliver(node), 1);
    ASSERT_TRUE(WaitFrame());
    if (disappear) {
      fake_.Disappear(node);
    } else {
      fake_.SetFailure(kx::FakeCall::kDequeue, true);
      // Makes a frame ready, so that the capture side tries to take it and runs into the failure.
      fake_.Deliver(node);
    }
    // The mapping stays until the Disconnect, so a read still succeeds after the camera has failed
    // or gone.
    EXPECT_EQ(device_->ReadFrame(nullptr, nullptr, nullptr), 0);
    kx::Variant ignored;
    EXPECT_EQ(Command(kOpExecute, "Disconnect", &ignored), kNodeDone);
    // Cleared after the teardown, which has therefore run with the failure still active. The
    // failing camera can then be connected again below.
    fake_.SetFailure(kx::FakeCall::kDequeue, false);
    const kx::FakeCameraState state = fake_.Inspect(node);
    EXPECT_EQ(state.open_handles, 0);
    EXPECT_EQ(state.mapped_buffers, 0);
    // The next connect to a vanished camera finds no such device.
    EXPECT_EQ(Connect(name), disappear ? -1 : 0);
  }
}

}  // namespace
}  // namespace morvelta::testing
