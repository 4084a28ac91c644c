// The capture and playback slots on TKXCore over FakeEngine: device lists and what a slot
// sends the engine to register, connect, set its modes and move its picture, with the edge
// cases of the device components; the AVI player that feeds a camera slot.

#include <gtest/gtest.h>

#include <QImage>
#include <QWidget>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "client/components/hardware/tkx_hard_ware.h"
#include "client/components/hardware/video_standards.h"
#include "platform/sys/manual_clock.h"
#include "tests/client/components/components_fixture.h"
#include "tests/client/components/recording_video_panel.h"
#include "tests/client/media/manual_tick.h"
#include "tests/support/run_command.h"

namespace brisvane::testing {
namespace {

// Engine operations are addressed by path, and these strings are used both to script the fake's
// answers and to read back what the components sent. A test scripts the engine first, drives the
// slots through hardware_, then compares the values and the call list. Slots read some answers
// while they register, so whatever matters at registration has to be scripted before Start.
constexpr char kCameraList[] = "Sender\\VideoCaptureDevices\\VideoCaptureList";
constexpr char kMicrophoneList[] = "Sender\\AudioCaptureDevices\\AudioCaptureList";
constexpr char kCamera[] = "VideoCaptureSlot";
constexpr char kMicrophone[] = "AudioCaptureSlot";

// Scripted as the second element of the AddVideoCapture answer and expected back from the panel's
// dwInstance(), which shows that the answer reached the panel.
constexpr intptr_t kInstance = 77;

// Slot(kCamera, "Render\\GetImage") gives Sender\VideoCaptureSlot\Render\GetImage. The separators
// are added here, so `below` must not begin with one.
std::string Slot(const char* slot, const char* below) {
  return std::string("Sender\\") + slot + "\\" + below;
}

// Adds the device components to the shared core fixture. TearDown fixes the order in which the
// parts go, because the order of the members alone would not do it.
class HardwareTest : public ComponentsTest {
 protected:
  void SetUp() override {
    // The third argument is the engine's result code: 0 is success, and the value after it is what
    // the component gets back. A nonzero code such as 3 stands for a failed call and needs no
    // value.
    engine_.SetProcessAnswer(kOpGet, kCameraList, 0, Strings({"Cam A", "Cam B"}));
    engine_.SetProcessAnswer(kOpGet, kMicrophoneList, 0, Strings({"Default", "mic"}));
    engine_.SetProcessAnswer(
        kOpExecute, "Sender\\AddVideoCapture", 0,
        kx::Variant::Array({kx::Variant::FromPointer(reinterpret_cast<void*>(&Renderer)),
                            kx::Variant::IntPtr(kInstance)}));
    // "Second" is the other slot name the tests use, as a camera in one and as a microphone in
    // another. Pins and mode fail by default, so a camera has neither inputs nor standards unless
    // a test scripts them.
    for (const char* slot : {kCamera, "Second"}) {
      engine_.SetProcessAnswer(kOpExecute, Slot(slot, "VideoCapture\\Connect"), 0,
                               kx::Variant::I4(0));
      engine_.SetProcessAnswer(kOpGet, Slot(slot, "VideoCapture\\CameraPins"), 3);
      engine_.SetProcessAnswer(kOpGet, Slot(slot, "VideoCapture\\CameraMode"), 3);
      engine_.SetProcessAnswer(kOpGet, Slot(slot, "VideoCapture\\CameraPropertyPage"), 0,
                               kx::Variant::Bool(false));
    }
    for (const char* slot : {kMicrophone, "Second"}) {
      engine_.SetProcessAnswer(kOpExecute, Slot(slot, "AudioCapture\\Connect"), 0,
                               kx::Variant::I4(0));
    }
    hardware_ = std::make_unique<TKXHardWare>(clock_, tick_);
  }
  void TearDown() override {
    // The slots go first, while the core, the panels and the log are still there. Left to the
    // destructors, panels_ would be destroyed before hardware_, and the base class would reset the
    // core only after all members of this class were gone.
    hardware_.reset();
    core_.reset();
  }

  // The panel is set here because a camera cannot register without one. It carries the slot's
  // name, so its log entries read like "VideoCaptureSlot.Invalidate". Holding it by unique_ptr
  // keeps its address fixed when panels_ grows.
  TKXCameraDevice& AddCamera(const char* name = kCamera, TCameraType type = ctRealCamera) {
    TKXCameraDevice& camera = hardware_->CameraDevices().Add(name, type);
    panels_.push_back(std::make_unique<RecordingVideoPanel>(name, log_));
    camera.SetVideoPanel(panels_.back().get());
    return camera;
  }
  // The slots made, the core set and started: each slot registered.
  void Start() {
    // The core is set before it starts so that the slots take part in the start. StartCore then
    // empties the call list, yet the values sent during registration can still be read with Last
    // and Values.
    hardware_->SetCore(core_.get());
    ASSERT_NO_FATAL_FAILURE(StartCore());
  }
  // Checks nothing itself, because some tests expect the connection to fail; the caller looks at
  // Connected().
  void Connect(TKXDevice& slot, const std::string& device) {
    slot.SetDeviceName(device);
    slot.Connect();
  }

  // The clock and the tick are declared before hardware_, which takes both when it is constructed,
  // so they also outlive it.
  kx::ManualClock clock_{1000};
  ManualTick tick_;
  std::unique_ptr<TKXHardWare> hardware_;
  // Shared by the panels of a test, so that calls on different panels appear in one sequence.
  std::vector<std::string> log_;
  std::vector<std::unique_ptr<RecordingVideoPanel>> panels_;
};

TEST_F(HardwareTest, SlotsRegisterWhenTheCoreStartsAndLeaveBeforeItStops) {
  TKXCameraDevice& camera = AddCamera();
  TKXMicrophoneDevice& microphone = hardware_->Microphones().Add(kMicrophone);
  // A camera slot without a panel cannot register; the others do.
  TKXCameraDevice& bare = hardware_->CameraDevices().Add("Bare");
  // EXPECT_THROW checks only the type, so the inner handler compares the text and throws again for
  // the outer macro to see.
  EXPECT_THROW(
      {
        try {
          bare.Register();
        } catch (const std::logic_error& e) {
          EXPECT_STREQ(e.what(), "Not assigned VideoPanel to TKXCameraDevice !!!");
          throw;
        }
      },
      std::logic_error);
  // Scripted before Start: the slot takes its device name and render capability from the engine
  // when it registers, without a Connect.
  engine_.SetProcessAnswer(kOpGet, Slot(kCamera, "VideoCapture\\CurrentCamera"), 0,
                           kx::Variant::Bstr("Cam B"));
  engine_.SetProcessAnswer(kOpGet, Slot(kCamera, "Render\\GetCapability"), 0, kx::Variant::I4(1));
  // The microphone volume cannot be read: the slot shows -10.
  engine_.SetProcessAnswer(kOpGet, Slot(kMicrophone, "AudioCapture\\MicrophoneVolume"), 2);
  ASSERT_NO_FATAL_FAILURE(Start());
  // "None" is put before the engine's list, so the engine's first device has index 1, and "mic" is
  // at index 2 in the tests that call GetDevice(2).
  EXPECT_EQ(hardware_->CameraDevices().GetDeviceNames(),
            (std::vector<std::string>{"None", "Cam A", "Cam B"}));
  EXPECT_EQ(hardware_->Microphones().GetDeviceNames(),
            (std::vector<std::string>{"None", "Default", "mic"}));
  EXPECT_EQ(Last(kOpExecute, "Sender\\AddVideoCapture"),
            kx::Variant::Array(
                {kx::Variant::Bstr(kCamera),
                 kx::Variant::UIntPtr(reinterpret_cast<uintptr_t>(panels_[0]->RenderWindow()))}));
  EXPECT_EQ(panels_[0]->dwProc(), &Renderer);
  EXPECT_EQ(panels_[0]->dwInstance(), static_cast<uintptr_t>(kInstance));
  EXPECT_EQ(camera.DeviceName(), "Cam B");
  EXPECT_TRUE(camera.RenderCapability());
  EXPECT_EQ(Last(kOpExecute, "Sender\\AddAudioCapture"), kx::Variant::Bstr(kMicrophone));
  EXPECT_EQ(microphone.GetVolume(), -10);
  // No current microphone is scripted, so the name stays at "None", unlike the camera's.
  EXPECT_EQ(microphone.DeviceName(), "None");

  Connect(camera, "Cam B");
  ASSERT_TRUE(camera.Connected());
  // From here the list holds only what Stop causes.
  engine_.ClearCalls();
  core_->Stop();
  std::vector<std::string> removes;
  for (const std::string& call : engine_.CallsOf("KXProcess")) {
    // Other calls made during the stop are left out, so the comparison covers just the disconnects
    // and removals and their order. The microphone has no Disconnect because it was not connected.
    // Bare is expected in the list although its Register threw.
    if (call.find("Disconnect") != std::string::npos || call.find("Remove") != std::string::npos) {
      removes.push_back(call);
    }
  }
  // In the order the slots were made.
  EXPECT_EQ(removes,
            (std::vector<std::string>{
                "KXProcess(h, 2, \"Sender\\VideoCaptureSlot\\VideoCapture\\Disconnect\", I4(0))",
                "KXProcess(h, 2, \"Sender\\RemoveVideoCapture\", BSTR(\"VideoCaptureSlot\"))",
                "KXProcess(h, 2, \"Sender\\RemoveAudioCapture\", BSTR(\"AudioCaptureSlot\"))",
                "KXProcess(h, 2, \"Sender\\RemoveVideoCapture\", BSTR(\"Bare\"))"}));
  EXPECT_FALSE(camera.Connected());
}

TEST_F(HardwareTest, AVanishedDeviceFallsBackToNoneAndTwoSlotsCannotShareOne) {
  TKXCameraDevice& camera = AddCamera();
  TKXMicrophoneDevice& first = hardware_->Microphones().Add(kMicrophone);
  TKXMicrophoneDevice& second = hardware_->Microphones().Add("Second");
  ASSERT_NO_FATAL_FAILURE(Start());
  camera.SetDeviceName("Cam B");
  // The chosen camera disappears from the engine's list; the slot notices at the refresh, not
  // before.
  engine_.SetProcessAnswer(kOpGet, kCameraList, 0, Strings({"Cam A"}));
  hardware_->RefreshDevices();
  EXPECT_EQ(camera.DeviceName(), "None");
  camera.Connect();
  // With "None" chosen, a UI1 zero goes out in place of a device name. The engine's scripted
  // answer is success, yet the slot does not count as connected.
  EXPECT_EQ(Last(kOpExecute, Slot(kCamera, "VideoCapture\\Connect")), kx::Variant::UI1(0));
  EXPECT_FALSE(camera.Connected());
  EXPECT_EQ(log_.back(), std::string(kCamera) + ".Invalidate");

  Connect(first, "mic");
  EXPECT_TRUE(first.Connected());
  EXPECT_EQ(Last(kOpExecute, Slot(kMicrophone, "AudioCapture\\Connect")), kx::Variant::Bstr("mic"));
  EXPECT_FALSE(hardware_->Microphones().GetDevice(2).Free);
  // The device is taken: the second slot shows none.
  Connect(second, "mic");
  EXPECT_FALSE(second.Connected());
  EXPECT_EQ(Last(kOpExecute, Slot("Second", "AudioCapture\\Connect")), kx::Variant::UI1(0));
  // A reload keeps the taken device taken; freed once its slot lets it go.
  hardware_->RefreshDevices();
  EXPECT_FALSE(hardware_->Microphones().GetDevice(2).Free);
  // Disconnecting is what frees the device. The second slot still has to choose it again, since
  // its earlier attempt ended with none.
  first.Disconnect();
  EXPECT_TRUE(hardware_->Microphones().GetDevice(2).Free);
  Connect(second, "mic");
  EXPECT_TRUE(second.Connected());
}

TEST_F(HardwareTest, StandardsComeFromTheModeMaskAndAStoredOneStaysWhenSupported) {
  TKXCameraDevice& camera = AddCamera();
  ASSERT_NO_FATAL_FAILURE(Start());
  const std::string mode_path = Slot(kCamera, "VideoCapture\\CameraMode");
  std::vector<std::string> every;
  uint32_t all_bits = 0;
  // Built from the table itself, so the case that uses every bit checks that the names come out in
  // table order.
  for (const TVideoCode& code : kVideoStandards) {
    every.emplace_back(code.name);
    all_bits |= code.bit;
  }
  struct Case {
    const char* what;
    uint32_t first_mask;  // the first connection's; 0 for none
    int first_mode;       // chosen then
    int mode_result;      // the engine's answer to the mode read
    uint32_t mask;
    std::vector<std::string> modes;
    uint32_t standard;
    int mode;
  };
  // The cases share one camera, and its stored standard outlives a disconnect, so their order
  // matters. In the first, mask 0x10 offers only PAL B; choosing index 0 stores 0x10, which 0x11
  // still contains, now at index 1. In the second, index 1 of mask 0x3 stores 0x2, which 0x11
  // lacks, so the standard drops to 0. The remaining cases rely on starting from that 0.
  const Case cases[] = {
      {"PAL B stored and supported", 0x10, 0, 0, 0x11, {"NTSC M", "PAL B"}, 0x10, 1},
      {"NTSC M J stored, not supported", 0x3, 1, 0, 0x11, {"NTSC M", "PAL B"}, 0, 0},
      {"every standard in table order", 0, 0, 0, all_bits, every, 0, 0},
      {"PAL 60 and SECAM L1", 0, 0, 0, 0x80800, {"PAL 60", "SECAM L1"}, 0, 0},
      {"a device without standards", 0, 0, 3, 0, {}, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The previous case leaves the camera connected, and the mode mask is to be read afresh on the
    // next connection.
    camera.Disconnect();
    if (c.first_mask != 0) {
      engine_.SetProcessAnswer(kOpGet, mode_path, 0, kx::Variant::I8(c.first_mask));
      Connect(camera, "Cam A");
      camera.SetVideoMode(c.first_mode);
      camera.Disconnect();
    }
    // The current standard in the high 32 bits, the mask in the low ones.
    engine_.SetProcessAnswer(kOpGet, mode_path, c.mode_result,
                             kx::Variant::I8(static_cast<int64_t>(0x1) << 32 | c.mask));
    // Counted after the first connection, where choosing a mode may send values of its own, so the
    // difference below belongs to the second connection alone.
    const size_t sets = Values(kOpSet, mode_path).size();
    Connect(camera, "Cam A");
    ASSERT_TRUE(camera.Connected());
    EXPECT_EQ(camera.VideoModes(), c.modes);
    // The engine reports 0x1 as the current standard in each case, but the slot does not adopt it:
    // without a supported stored standard the result is 0.
    EXPECT_EQ(camera.CurrentStandard(), c.standard);
    EXPECT_EQ(camera.VideoMode(), c.mode);
    // The stored standard is sent again only when it stays.
    EXPECT_EQ(Values(kOpSet, mode_path).size(), sets + (c.standard != 0 ? 1 : 0));
    if (c.standard != 0) {
      EXPECT_EQ(Last(kOpSet, mode_path), kx::Variant::I4(static_cast<int32_t>(c.standard)));
    }
  }
  EXPECT_TRUE(camera.VideoInputs().empty());
  // The channel goes out as an empty variant: no input pins.
  EXPECT_EQ(Last(kOpExecute, Slot(kCamera, "VideoCapture\\CameraPins")), kx::Variant());
}

TEST_F(HardwareTest, RateAndPauseOnlyWhileConnected) {
  TKXCameraDevice& camera = AddCamera();
  ASSERT_NO_FATAL_FAILURE(Start());
  const std::string fps = Slot(kCamera, "VideoCapture\\CameraFPS");
  const std::string control = Slot(kCamera, "VideoCapture\\CameraControl");
  camera.SetFPS(fp30);
  camera.SetPause(true);
  EXPECT_EQ(camera.FPS(), fp15);
  // Checked after both setters and the FPS read, so it shows that an unconnected slot answers 15
  // by itself and sends nothing.
  EXPECT_TRUE(engine_.CallsOf("KXProcess").empty());
  EXPECT_FALSE(camera.Pause());

  Connect(camera, "Cam A");
  camera.SetFPS(fp30);
  EXPECT_EQ(Last(kOpSet, fps), kx::Variant::UI1(30));
  engine_.SetProcessAnswer(kOpGet, fps, 0, kx::Variant::I4(20));
  // The rate comes from the engine at each read; the 30 set just before is not remembered in its
  // place.
  EXPECT_EQ(camera.FPS(), fp20);
  // 25 is no rate of the table: the slot sets 15.
  engine_.SetProcessAnswer(kOpGet, fps, 0, kx::Variant::I4(25));
  // This read also writes: on meeting an unknown rate the slot sends 15 to the engine, which the
  // next line checks.
  EXPECT_EQ(camera.FPS(), fp15);
  EXPECT_EQ(Last(kOpSet, fps), kx::Variant::UI1(15));

  camera.SetPause(true);
  // The value sent is the reverse of the pause flag: false pauses and true resumes.
  EXPECT_EQ(Last(kOpExecute, control), kx::Variant::Bool(false));
  EXPECT_TRUE(camera.Pause());
  // The engine now refuses the call. The request to resume still goes out, but the slot stays
  // paused because the flag changes only on success.
  engine_.SetProcessAnswer(kOpExecute, control, 3);
  camera.SetPause(false);
  EXPECT_EQ(Last(kOpExecute, control), kx::Variant::Bool(true));
  EXPECT_TRUE(camera.Pause());
  // No driver dialog on Linux: nothing is asked.
  EXPECT_FALSE(camera.VideoProperty());
  camera.ShowPropertyPage(1234);
  EXPECT_TRUE(Values(kOpExecute, Slot(kCamera, "VideoCapture\\CameraPropertyPage")).empty());
}

TEST_F(HardwareTest, MicrophoneVolumeAndLevelOnTheDialogsScales) {
  TKXMicrophoneDevice& microphone = hardware_->Microphones().Add(kMicrophone);
  ASSERT_NO_FATAL_FAILURE(Start());
  const std::string volume = Slot(kMicrophone, "AudioCapture\\MicrophoneVolume");
  const std::string level = Slot(kMicrophone, "AudioCapture\\MicrophoneLevel");
  EXPECT_EQ(microphone.GetLevel(), 0);
  microphone.SetVolume(500);
  EXPECT_TRUE(Values(kOpSet, volume).empty());

  Connect(microphone, "mic");
  ASSERT_TRUE(microphone.Connected());
  microphone.SetVolume(1000);
  // Volume() is on the engine's scale and GetVolume() on the dialog's, where 1000 is the top and
  // corresponds to 65536. The dialog's 0 is not silence on the engine's scale but 649.
  EXPECT_EQ(microphone.Volume(), 65536);
  EXPECT_EQ(microphone.GetVolume(), 1000);
  EXPECT_EQ(Last(kOpSet, volume), kx::Variant::I4(65536));
  microphone.SetVolume(0);
  EXPECT_EQ(microphone.Volume(), 649);

  // Each reading starts from the value held after the one before, so the order counts. A rise is
  // taken at once; a fall goes to the midpoint: (1000 + 10) / 2 = 505, then 505 / 2 = 252.5, held
  // as 252. The shown level is not proportional: it drops by 13 each time the held value roughly
  // halves.
  struct Reading {
    int32_t value;
    int32_t held;
    int level;
  };
  // The display falls by half the distance per poll, rounded to even.
  const Reading readings[] = {{1000, 1000, 32}, {10, 505, 19}, {0, 252, 6}};
  for (const Reading& r : readings) {
    SCOPED_TRACE(r.value);
    engine_.SetProcessAnswer(kOpGet, level, 0, kx::Variant::I4(r.value));
    EXPECT_EQ(microphone.GetLevel(), r.level);
    EXPECT_EQ(microphone.HeldLevel(), r.held);
  }
  // A loud reading lifts the held value back to 1000, so the next one falls to (1000 + 9) / 2 =
  // 504.5, held as 504. Rounding halves up would give 505.
  engine_.SetProcessAnswer(kOpGet, level, 0, kx::Variant::I4(1000));
  microphone.GetLevel();
  engine_.SetProcessAnswer(kOpGet, level, 0, kx::Variant::I4(9));
  microphone.GetLevel();
  EXPECT_EQ(microphone.HeldLevel(), 504);

  microphone.SetCapturing(true);
  EXPECT_EQ(Last(kOpExecute, Slot(kMicrophone, "AudioCapture\\Start")), kx::Variant::I4(0));
}

TEST_F(HardwareTest, ASnapshotComesTheRightWayUpInTheTwoSizesOnly) {
  TKXCameraDevice& camera = AddCamera();
  ASSERT_NO_FATAL_FAILURE(Start());
  const std::string path = Slot(kCamera, "Render\\GetImage");
  // A bottom-up gradient: the row y from the top is blue y, green x.
  engine_.SetProcessHandler(kOpGet, path, [](kx::Variant* value) {
    // The caller passes [address of its block, small flag], and the handler writes straight into
    // that block. True means 160x120 and false 320x240; the two sides must agree, or the writes
    // would run past the block.
    const bool small = value->array()[1].bool_val() != 0;
    const int width = small ? 160 : 320;
    const int height = small ? 120 : 240;
    auto* block = static_cast<uint8_t*>(value->array()[0].ToPointer());
    for (int y = 0; y < height; ++y) {
      // Rows are stored from the bottom: for the small picture, y = 0 goes into row 119, at byte
      // 119 * 160 * 4 = 76160. Since blue depends on y and green on x, a picture left upside down
      // or with swapped channels would fail the comparison.
      uint8_t* row = block + static_cast<size_t>(height - 1 - y) * width * 4;
      for (int x = 0; x < width; ++x) {
        row[4 * x] = static_cast<uint8_t>(y);
        row[4 * x + 1] = static_cast<uint8_t>(x);
        row[4 * x + 2] = 0x80;
      }
    }
    return 0;
  });
  QImage odd(200, 150, QImage::Format_RGB32);
  odd.fill(Qt::white);
  // 200x150 is neither size, so the image is refused before the engine is asked and its pixels
  // stay white.
  EXPECT_FALSE(camera.GetImage(odd));
  EXPECT_TRUE(Values(kOpGet, path).empty());
  EXPECT_EQ(odd.pixelColor(10, 10), QColor(Qt::white));

  QImage small(160, 120, QImage::Format_RGB32);
  ASSERT_TRUE(camera.GetImage(small));
  const kx::Variant asked = Last(kOpGet, path);
  ASSERT_TRUE(asked.IsArrayOfVariants());
  EXPECT_EQ(asked.array()[0].type(), kx::VT_INT_PTR);
  EXPECT_EQ(asked.array()[1], kx::Variant::Bool(true));
  // A sample of the pixels is enough for the gradient. QColor takes red, green, blue, hence 0x80,
  // x, y.
  for (int y = 0; y < 120; y += 17) {
    for (int x = 0; x < 160; x += 23) EXPECT_EQ(small.pixelColor(x, y), QColor(0x80, x, y));
  }
  // No picture yet: the image stays as it was.
  engine_.SetProcessHandler(kOpGet, path, [](kx::Variant*) { return 3; });
  QImage large(320, 240, QImage::Format_RGB32);
  large.fill(Qt::white);
  EXPECT_FALSE(camera.GetImage(large));
  EXPECT_EQ(large.pixelColor(100, 100), QColor(Qt::white));
}

TEST_F(HardwareTest, MovingThePictureStopsBothPanelsThenRetargetsTheRenderer) {
  // The core starts without slots; each camera is made and registered inside the loop.
  ASSERT_NO_FATAL_FAILURE(Start());
  struct Case {
    const char* slot;
    const char* device;
    const char* last;
  };
  // Connect is not called here, so the chosen device name alone decides whether the new panel
  // starts its video or is only repainted.
  for (const Case& c :
       {Case{kCamera, "Cam A", "StartVideo"}, Case{"Second", "None", "Invalidate"}}) {
    SCOPED_TRACE(c.device);
    TKXCameraDevice& camera = AddCamera(c.slot);
    camera.Register();
    camera.SetDeviceName(c.device);
    RecordingVideoPanel target("target", log_);
    log_.clear();
    // Writes the engine's ResetWindow into the log the panels use, so its place among their calls
    // can be compared. The hook relies on the fake having recorded the call before running it.
    engine_.OnCall("KXProcess", [&] {
      if (engine_.Calls().back().find("ResetWindow") != std::string::npos) {
        log_.push_back("ResetWindow");
      }
    });
    camera.SetVideoPanel(&target);
    const std::string old = camera.Name();
    // Both panels stop before the engine is given the new window, and the target has its renderer
    // before it starts or repaints.
    EXPECT_EQ(log_,
              (std::vector<std::string>{old + ".StopVideo", "target.StopVideo", "ResetWindow",
                                        "target.SetRenderer", std::string("target.") + c.last}));
    EXPECT_EQ(Last(kOpExecute, Slot(camera.Name().c_str(), "ResetWindow")),
              kx::Variant::UIntPtr(reinterpret_cast<uintptr_t>(target.RenderWindow())));
    EXPECT_EQ(target.dwProc(), &Renderer);
    // The hook goes first, so that moving the picture back is not logged. The move itself is
    // needed because target is destroyed at the end of this turn and the camera must not keep
    // pointing to it.
    engine_.OnCall("KXProcess", nullptr);
    camera.SetVideoPanel(panels_.back().get());
  }
}

// A camera slot of type ctAvi, fed by the player's thread with the frames of an AVI file.
TEST_F(HardwareTest, AnAviSlotGetsItsFormatAndFramesUntilTheCoreStops) {
  kx::testing::TempDir dir("kx-hardware-avi");
  const std::string avi = dir.path() + "/capture.avi";
  // Makes one second of uncompressed 160x120 video at 30 frames per second with mono sound. The
  // test needs ffmpeg on the machine and stops here if it fails.
  ASSERT_EQ(kx::testing::RunShell("ffmpeg -v error -y -f lavfi -i testsrc=size=160x120:rate=30 "
                                  "-f lavfi -i sine=frequency=1000:sample_rate=8000 -t 1 "
                                  "-c:v rawvideo -pix_fmt bgr24 -c:a pcm_s16le -ac 1 " +
                                  kx::testing::ShellQuoted(avi) + " 2>&1")
                .exit_code,
            0);
  hardware_->SetAviFileName(QString::fromStdString(avi));
  ASSERT_TRUE(hardware_->AviPlayer().Opened());
  engine_.SetProcessAnswer(
      kOpExecute, "Sender\\AddVideoCaptureExt", 0,
      kx::Variant::Array({kx::Variant::FromPointer(reinterpret_cast<void*>(&Renderer)),
                          kx::Variant::IntPtr(kInstance)}));
  TKXCameraDevice& camera = AddCamera(kCamera, ctAvi);
  ASSERT_NO_FATAL_FAILURE(Start());
  // A ctAvi slot registers through AddVideoCaptureExt alone, which is why that answer is scripted
  // in this test and not in SetUp.
  EXPECT_EQ(Values(kOpExecute, "Sender\\AddVideoCapture").size(), 0u);
  EXPECT_EQ(Values(kOpExecute, "Sender\\AddVideoCaptureExt").size(), 1u);
  camera.Connect();
  EXPECT_TRUE(camera.Connected());
  // [the 40-byte header's address, 3000 frames per 100 s].
  const kx::Variant format = Last(kOpExecute, Slot(kCamera, "SetFormat"));
  ASSERT_TRUE(format.IsArrayOfVariants());
  ASSERT_EQ(format.array().size(), 2u);
  EXPECT_EQ(format.array()[0].type(), kx::VT_INT_PTR);
  // The same address, not just equal bytes: the engine is given the player's own header buffer.
  EXPECT_EQ(format.array()[0].ToPointer(), hardware_->AviPlayer().GetVideoFormat().data());
  EXPECT_EQ(format.array()[1], kx::Variant::UI2(3000));
  EXPECT_TRUE(hardware_->AviPlayer().Running());

  // One tick: the first frame goes to the engine as [length, address].
  clock_.Advance(std::chrono::milliseconds(10));
  ASSERT_TRUE(tick_.Step());
  const kx::Variant frame = Last(kOpExecute, Slot(kCamera, "PushData"));
  ASSERT_TRUE(frame.IsArrayOfVariants());
  ASSERT_EQ(frame.array().size(), 2u);
  // Three bytes per pixel make 57600. A row is 480 bytes, already a multiple of four, so no
  // padding is added.
  EXPECT_EQ(frame.array()[0], kx::Variant::I4(160 * 120 * 3));
  EXPECT_EQ(frame.array()[1].type(), kx::VT_INT_PTR);
  EXPECT_NE(frame.array()[1].ToPointer(), nullptr);

  // The core stops: the player's thread has ended before the slots leave the engine.
  core_->Stop();
  EXPECT_FALSE(hardware_->AviPlayer().Running());
  EXPECT_EQ(tick_.ends(), 1u);
  const std::vector<std::string> calls = engine_.CallsOf("KXProcess");
  const auto removed = std::find_if(calls.begin(), calls.end(), [](const std::string& call) {
    return call.find("RemoveVideoCapture") != std::string::npos;
  });
  // Without this check a missing removal would leave an empty range below, and none_of is true for
  // an empty range.
  ASSERT_NE(removed, calls.end());
  EXPECT_TRUE(std::none_of(removed, calls.end(), [](const std::string& call) {
    return call.find("PushData") != std::string::npos;
  }));
}

}  // namespace
}  // namespace brisvane::testing
