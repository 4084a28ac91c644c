// The engine-facing components over the real engine in this process, as the program links
// it, with the synthetic camera and the virtual sound devices: the device slots and their
// pictures, an AVI file fed into a camera slot, and the group layout of a hot conference that
// two kxclient peers join through kxbroker on loopback.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QImage>
#include <QLabel>
#include <QSlider>
#include <QToolButton>
#include <QWidget>
#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "client/components/engine_link/linked_engine_api.h"
#include "client/components/hardware/tkx_hard_ware.h"
#include "client/components/multiconf/multiconf_constants.h"
#include "client/components/multiconf/tmulti_conf_handler.h"
#include "platform/registry/reg_key.h"
#include "platform/video/block_code.h"
#include "tests/client/components/recording_core.h"
#include "tests/integration/session/engine_folder.h"
#include "tests/integration/session/kxclient_process.h"
#include "tests/integration/session/logged_in_clients.h"
#include "tests/support/broker/users_file.h"
#include "tests/support/proxies/free_port.h"
#include "tests/support/run_command.h"

namespace brisvane::testing {
namespace {

using kx::testing::Json;
using kx::testing::ShellQuoted;

constexpr char kServer[] = "TEST:1";
constexpr char kServerCode[] = "TEST";
// A real wait for a picture to come through the engine (the fixture's kArriveMs for what crosses
// loopback and process boundaries); each ends when it came.
constexpr int kPictureMs = 2000;
constexpr uint32_t kIdle = KXS_ONLINE | KXS_LOGGEDIN;
constexpr uint32_t kJoined = kIdle | KXS_CONFERENCE | KXS_PEERINFO | KXE_CALL_STATE;

const std::vector<kx::testing::TestUser> kUsers =
    kx::testing::CallableTestUsers({{"alice", "Alice"}, {"bob", "Bob"}, {"carol", "Carol"}}, 1009);

bool WaitUntil(const std::function<bool()>& done, int ms) {
  QDeadlineTimer deadline(ms);
  while (!done()) {
    if (deadline.hasExpired()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return true;
}

bool AllBlack(const QImage& image) {
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      if ((image.pixel(x, y) & 0xFFFFFF) != 0) return false;
    }
  }
  return true;
}

// The synthetic camera's code in a right-way-up picture, read as kxclient's render windows
// read presented pictures: luma of B,G,R stretched around the middle grey.
bool ReadCode(const QImage& picture, kx::BlockCode* code) {
  const QImage image = picture.convertToFormat(QImage::Format_RGB32);
  std::vector<uint8_t> luma(static_cast<size_t>(image.width()) * image.height());
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      const QRgb p = image.pixel(x, y);
      const int value = ((66 * qRed(p) + 129 * qGreen(p) + 25 * qBlue(p) + 128) >> 8) + 16;
      luma[static_cast<size_t>(y) * image.width() + x] =
          static_cast<uint8_t>(std::clamp(2 * value - 125, 0, 255));
    }
  }
  if (!kx::ReadBlockCode(luma.data(), image.width(), image.height(), image.width(), code)) {
    return false;
  }
  // Black or white reads as a code of all zeros or all ones: no code.
  return !(code->counter == code->time_ms && (code->counter == 0 || code->counter == 0xFFFF));
}

// The controls of one group slot.
struct SlotControls {
  explicit SlotControls(QWidget* frame)
      : photo(frame),
        panel(frame),
        screen(frame),
        caption(frame),
        slider(frame),
        audio(frame),
        video(frame) {
    panel.resize(320, 240);
  }
  QLabel photo;
  TVideoPanel panel;
  QToolButton screen;
  QLabel caption;
  QSlider slider;
  QToolButton audio;
  QToolButton video;
};

class ComponentsEngineTest : public kx::testing::LoggedInClients {
 protected:
  ComponentsEngineTest() : LoggedInClients("kx-components-engine") {}

  void TearDown() override {
    handler_.reset();
    hardware_.reset();
    core_.reset();
    LoggedInClients::TearDown();
  }

  // The engine of this process in a folder of its own, with the capture format of the store
  // (bytes: width / 8, height / 8), started with the broker (when there is one) as the
  // program's switches name it; the components were attached before.
  void StartCore(uint32_t format) {
    kx::testing::UseEngineFolder(dir_ + "/alice", kx::testing::PickFreeLoopbackPort());
    kx::RegKey key;
    ASSERT_EQ(
        kx::RegKey::Open(kx::Hive::kCurrentUser,
                         "Software\\Morvelta\\Brisvane\\Current configuration", false, true, &key),
        kx::RegStatus::kOk);
    const uint8_t bytes[] = {static_cast<uint8_t>(format), static_cast<uint8_t>(format >> 8), 0, 0};
    ASSERT_EQ(key.SetValue("Format", kx::kRegDword, bytes), kx::RegStatus::kOk);
    info_.AppName = "Brisvane";
    core_->SetApplicationInfo(&info_);
    core_->OnModeChange = [this](TKXCore&, TKXTransition t) { modes_.push_back(t); };
    core_->Start(broker_ ? kServer : "", "127.0.0.1",
                 broker_ ? std::to_string(broker_->port()) : "", "");
    ASSERT_TRUE(core_->Started());
  }

  bool WaitMode(TKXTransition t) {
    const bool came = WaitUntil(
        [&] { return std::find(modes_.begin(), modes_.end(), t) != modes_.end(); }, kArriveMs);
    EXPECT_TRUE(came) << "mode " << static_cast<int>(t);
    return came;
  }

  // Camera and microphone slots as the main window declares them.
  TKXCameraDevice& AddCamera(TCameraType type, TVideoPanel& panel) {
    TKXCameraDevice& camera = hardware_->CameraDevices().Add(kAviVideoSlotName, type);
    camera.SetVideoPanel(&panel);
    return camera;
  }

  LinkedEngineApi engine_;
  TApplicationInfo info_;
  std::unique_ptr<TKXCore> core_ = std::make_unique<TKXCore>(engine_);
  RecordingCore recorder_{*core_, {"\\SetFormat", "\\PushData"}};
  std::vector<TKXTransition> modes_;
  QWidget frame_;
  std::unique_ptr<TKXHardWare> hardware_ = std::make_unique<TKXHardWare>();
  std::unique_ptr<TMultiConfHandler> handler_;
};

TEST_F(ComponentsEngineTest, DevicesAreListedAndTheCameraShowsItsCodedPicture) {
  // A tone for the virtual microphone "mic", in the folder the audio layer reads when the
  // engine first opens it.
  const std::string audio_dir = dir_ + "/audio";
  std::filesystem::create_directories(audio_dir);
  ASSERT_EQ(
      kx::testing::RunShell("sox -n -r 8000 -c 1 -b 16 -e signed-integer -t raw " +
                            ShellQuoted(audio_dir + "/mic.in.raw") + " synth 1 sine 440 vol 0.5")
          .exit_code,
      0);
  ::setenv("MORVELTA_AUDIO_DIR", audio_dir.c_str(), 1);
  TVideoPanel panel(&frame_);
  panel.resize(160, 120);
  TKXCameraDevice& camera = AddCamera(ctRealCamera, panel);
  TKXMicrophoneDevice& microphone = hardware_->Microphones().Add("AudioCaptureSlot");
  hardware_->SetCore(core_.get());
  ASSERT_NO_FATAL_FAILURE(StartCore(0x1E28));
  EXPECT_EQ(hardware_->CameraDevices().GetDeviceNames(),
            (std::vector<std::string>{"None", "Test Camera"}));
  EXPECT_EQ(hardware_->Microphones().GetDeviceNames(),
            (std::vector<std::string>{"None", "Default", "mic"}));

  camera.SetDeviceName("Test Camera");
  camera.Connect();
  ASSERT_TRUE(camera.Connected());
  EXPECT_TRUE(panel.Active());
  EXPECT_TRUE(WaitUntil([&] { return !AllBlack(panel.grab().toImage()); }, kPictureMs))
      << "no picture in the panel";
  // The snapshots carry the camera's code at the centre: 1:1 in the large one, at half its
  // size in the small one (the capture is 320 x 240), read there at twice its size.
  QImage large(320, 240, QImage::Format_RGB32);
  QImage small(160, 120, QImage::Format_RGB32);
  kx::BlockCode code;
  kx::BlockCode small_code;
  EXPECT_TRUE(WaitUntil(
      [&] {
        return camera.GetImage(large) && ReadCode(large, &code) && camera.GetImage(small) &&
               ReadCode(small.scaled(320, 240, Qt::IgnoreAspectRatio, Qt::FastTransformation),
                        &small_code);
      },
      kPictureMs))
      << "no coded snapshot";
  // The small one came later: the same or a later frame.
  EXPECT_LT(static_cast<uint16_t>(small_code.counter - code.counter), 100);

  microphone.SetDeviceName("mic");
  microphone.Connect();
  ASSERT_TRUE(microphone.Connected());
  microphone.SetCapturing(true);
  int loudest = 0;
  WaitUntil(
      [&] {
        loudest = std::max(loudest, microphone.GetLevel());
        return loudest > 0;
      },
      kPictureMs);
  EXPECT_GT(loudest, 0) << "the microphone's level never rose";
  ::unsetenv("MORVELTA_AUDIO_DIR");
}

TEST_F(ComponentsEngineTest, AnAviFileFeedsTheCameraSlotWhileTheMicrophoneIsPolled) {
  const std::string avi = dir_ + "/capture.avi";
  ASSERT_EQ(kx::testing::RunShell("ffmpeg -v error -y -f lavfi -i testsrc=size=160x120:rate=30 "
                                  "-f lavfi -i sine=frequency=1000:sample_rate=8000 -t 2 "
                                  "-c:v rawvideo -pix_fmt bgr24 -c:a pcm_s16le -ac 1 " +
                                  ShellQuoted(avi) + " 2>&1")
                .exit_code,
            0);
  hardware_->SetAviFileName(QString::fromStdString(avi));
  ASSERT_TRUE(hardware_->AviPlayer().Opened());
  TVideoPanel panel(&frame_);
  panel.resize(160, 120);
  TKXCameraDevice& camera = AddCamera(ctAvi, panel);
  TKXMicrophoneDevice& microphone = hardware_->Microphones().Add("AudioCaptureSlot");
  hardware_->SetCore(&recorder_);
  // The pushed frames are taken as they are (a picture is cut, never enlarged, to the
  // capture size): 160 x 120, as the file's.
  ASSERT_NO_FATAL_FAILURE(StartCore(0x0F14));
  camera.Connect();
  microphone.SetDeviceName("mic");
  microphone.Connect();
  ASSERT_TRUE(microphone.Connected());
  EXPECT_EQ(recorder_.Results("\\SetFormat"), std::vector<int>{0});
  panel.StartVideo();
  // testsrc's colour bars, the right way up: magenta, blue, yellow and green from 30 % to 70 %
  // of the width near the top, where the left edge is black (upside down, the bright gradient
  // of its lower part runs there).
  struct Bar {
    double x;
    bool red, green, blue;
  };
  const Bar bars[] = {{0.06, false, false, false},
                      {0.31, true, false, true},
                      {0.44, false, false, true},
                      {0.56, true, true, false},
                      {0.69, false, true, false}};
  const auto shows_bars = [&] {
    const QImage shown = panel.grab().toImage();
    return std::all_of(std::begin(bars), std::end(bars), [&](const Bar& b) {
      const QColor c = shown.pixelColor(static_cast<int>(b.x * shown.width()),
                                        static_cast<int>(0.18 * shown.height()));
      const auto high = [](int v, bool on) { return on ? v > 150 : v < 100; };
      return high(c.red(), b.red) && high(c.green(), b.green) && high(c.blue(), b.blue);
    });
  };
  EXPECT_TRUE(WaitUntil(
      [&] {
        microphone.GetLevel();
        const std::vector<int> pushed = recorder_.Results("\\PushData");
        return pushed.size() >= 30 && shows_bars();
      },
      kArriveMs));
  const std::vector<int> pushed = recorder_.Results("\\PushData");
  EXPECT_GE(pushed.size(), 30u);
  EXPECT_TRUE(std::all_of(pushed.begin(), pushed.end(), [](int r) { return r == 0; }));
  EXPECT_TRUE(shows_bars());
  // The core stops with the player running: its thread ends first.
  core_->Stop();
  EXPECT_FALSE(hardware_->AviPlayer().Running());
}

TEST_F(ComponentsEngineTest, TheGroupLayoutShowsTwoPeersAndRepacksWhenOneLeaves) {
  ASSERT_NO_FATAL_FAILURE(StartBroker(kUsers));
  for (const char* user : {"bob", "carol"}) ASSERT_NO_FATAL_FAILURE(StartLoggedIn(user));
  handler_ = std::make_unique<TMultiConfHandler>();
  std::vector<std::unique_ptr<SlotControls>> controls;
  for (int i = 0; i < 8; ++i) {
    controls.push_back(std::make_unique<SlotControls>(&frame_));
    SlotControls& c = *controls.back();
    TMultiConfParticapant& slot = handler_->Particapants().Add();
    slot.SetFullPanel(true);
    slot.SetPhotoImage(&c.photo);
    slot.SetVideoPanel(&c.panel);
    slot.SetScreenButton(&c.screen);
    slot.SetPanel(&c.caption);
    slot.SetAudioSlider(&c.slider);
    slot.SetAudioButton(&c.audio);
    slot.SetVideoButton(&c.video);
  }
  handler_->SetCore(core_.get());
  ASSERT_NO_FATAL_FAILURE(StartCore(0x1E28));
  const auto& servers = core_->ServerList();
  const auto it = std::find(servers.begin(), servers.end(), kServerCode);
  ASSERT_NE(it, servers.end());
  core_->SetCurrentServer(static_cast<int>(it - servers.begin()));
  ASSERT_TRUE(WaitMode(trConnected));
  ASSERT_TRUE(core_->Login("alice", "password", false));
  ASSERT_TRUE(WaitMode(trLoggedIn));
  core_->Call("room", "pw", ctHotCreate);
  ASSERT_TRUE(WaitMode(trConferenceStarted));

  TMultiConfParticapant& first = handler_->Particapants().Items(0);
  TMultiConfParticapant& second = handler_->Particapants().Items(1);
  // The peers join one after another and send the synthetic camera.
  for (const char* user : {"bob", "carol"}) {
    SCOPED_TRACE(user);
    EXPECT_EQ(Run(user, "KXProcess 2 Protocol\\Call [3, \"@c_room\", \"pw\"]")["result"], 0);
    ASSERT_TRUE(WaitWord(user, kJoined).has_value());
    EXPECT_EQ(Run(user, "KXStartSender 320 240 8000")["result"], 0);
    EXPECT_EQ(Run(user, "KXProcess 0 Sender\\EnabledDevices [1, 1]")["result"], 0);
    EXPECT_EQ(Run(user, "KXProcess 2 Sender\\AddVideoCapture [\"cam\", 0]")["result"], 0);
    EXPECT_EQ(Run(user, "KXProcess 0 Sender\\cam\\VideoCapture\\CameraFPS 30")["result"], 0);
    EXPECT_EQ(
        Run(user, "KXProcess 2 Sender\\cam\\VideoCapture\\Connect \"Test Camera\"")["out"]["value"],
        0);
    EXPECT_EQ(Run(user, "KXConnectSender @host 1")["result"], 0);
    TMultiConfParticapant& slot = user[0] == 'b' ? first : second;
    ASSERT_TRUE(WaitUntil([&] { return slot.InUse(); }, kArriveMs)) << p(user).Log();
    EXPECT_EQ(slot.StreamName(), user);
  }
  EXPECT_EQ(handler_->Last(), 1);
  // Both panels receive pictures.
  for (int i = 0; i < 2; ++i) {
    SlotControls& c = *controls[static_cast<size_t>(i)];
    EXPECT_TRUE(c.panel.Active()) << i;
    EXPECT_TRUE(WaitUntil([&] { return c.panel.Sink().WithPicture([](auto...) {}); }, kArriveMs))
        << "no picture in slot " << i;
  }

  // bob's audio off: the button waits for the broker's answer, which brings it back.
  SlotControls& c0 = *controls[0];
  ASSERT_TRUE(c0.audio.isEnabled());
  c0.audio.click();
  EXPECT_FALSE(c0.audio.isEnabled());
  EXPECT_TRUE(WaitUntil([&] { return c0.audio.isEnabled(); }, kArriveMs));
  EXPECT_EQ(c0.audio.property(kImageIndexProperty).toInt(), kAudioOffImage);
  EXPECT_EQ(first.Status() & kParticipantAudioOn, 0u);

  // bob hangs up: carol moves into slot 0 with her picture, slot 1 is empty.
  const QString carol_caption = controls[1]->caption.text();
  EXPECT_EQ(Run("bob", "KXHangupProtocolConnect 0")["result"], 0);
  ASSERT_TRUE(WaitUntil([&] { return handler_->Last() == 0; }, kArriveMs));
  EXPECT_EQ(first.StreamName(), "carol");
  EXPECT_EQ(c0.caption.text(), carol_caption);
  EXPECT_FALSE(second.InUse());
  EXPECT_EQ(controls[1]->caption.text(), "");
  EXPECT_FALSE(controls[1]->panel.Active());
  EXPECT_TRUE(c0.panel.Active());
  c0.panel.Sink().ClearPicture();
  EXPECT_TRUE(WaitUntil([&] { return c0.panel.Sink().WithPicture([](auto...) {}); }, kArriveMs))
      << "slot 0 no longer receives carol's pictures";
  handler_->RestoreSelfView(nullptr);
}

}  // namespace
}  // namespace brisvane::testing
