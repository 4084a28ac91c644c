// The group-conference layout on TKXCore over FakeEngine: participants bound to slots, their
// buttons and captions, the slots kept packed when someone leaves, separate windows, user
// names, and my own camera's slot.

#include <gtest/gtest.h>

#include <QCloseEvent>
#include <QCoreApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QSlider>
#include <QToolButton>
#include <QWidget>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "client/components/hardware/tkx_hard_ware.h"
#include "client/components/multiconf/multiconf_constants.h"
#include "client/components/multiconf/tmulti_conf_handler.h"
#include "platform/sys/manual_clock.h"
#include "tests/client/components/components_fixture.h"
#include "tests/client/core/core_fixture.h"
#include "tests/client/media/manual_tick.h"

namespace brisvane {

// Marks a slot as waiting for its receiver, as nothing in the program does.
class TMultiConfHandlerTestAccess {
 public:
  static void MarkPending(TMultiConfParticapant& slot) { slot.receiver_name_ = "*"; }
};

namespace testing {
namespace {

constexpr uint32_t kAudio = kParticipantAudioOn;
constexpr uint32_t kVideo = kParticipantVideoOn;

// A separate window as the frame's factory makes it: a plain window with a panel.
class TestWindow : public QWidget, public SeparateVideoWindow {
 public:
  TestWindow() : panel_(this) { resize(320, 240); }
  TVideoPanel* VideoPanel() override { return &panel_; }
  void SetCaption(const QString& caption) override { setWindowTitle(caption); }
  void SetMaximizeAllowed(bool allowed) override { maximize = allowed; }
  void ShowWindow() override { show(); }
  void RaiseWindow() override { ++raised; }
  void CloseWindow() override { close(); }
  void SetOnDockRequest(std::function<void()> on_dock) override { on_dock_ = std::move(on_dock); }

  bool maximize = false;
  int raised = 0;

 protected:
  void closeEvent(QCloseEvent* event) override {
    if (on_dock_) on_dock_();
    QWidget::closeEvent(event);
  }

 private:
  TVideoPanel panel_;
  std::function<void()> on_dock_;
};

// The controls of one slot on the frame.
struct SlotControls {
  explicit SlotControls(QWidget* frame)
      : photo(frame),
        panel(frame),
        screen(frame),
        caption(frame),
        slider(Qt::Horizontal, frame),
        audio(frame),
        video(frame) {
    photo.resize(160, 120);
  }
  QLabel photo;
  TVideoPanel panel;
  QToolButton screen;
  QLabel caption;
  QSlider slider;
  QToolButton audio;
  QToolButton video;
};

int ImageOf(const QToolButton* button) { return button->property(kImageIndexProperty).toInt(); }

// The frame: eight participant slots with every control, and my own slot.
class MultiConfTest : public ComponentsTest {
 protected:
  void SetUp() override {
    for (int i = 0; i < 8; ++i) {
      controls_.push_back(std::make_unique<SlotControls>(&frame_));
      SlotControls& c = *controls_.back();
      TMultiConfParticapant& slot = handler_.Particapants().Add();
      slot.SetFullPanel(true);
      slot.SetPhotoImage(&c.photo);
      slot.SetVideoPanel(&c.panel);
      slot.SetScreenButton(&c.screen);
      slot.SetPanel(&c.caption);
      slot.SetAudioSlider(&c.slider);
      slot.SetAudioButton(&c.audio);
      slot.SetVideoButton(&c.video);
      c.slider.setRange(0, 100);
    }
    self_ = std::make_unique<SlotControls>(&frame_);
    handler_.SelfView().SetPhotoImage(&self_->photo);
    handler_.SelfView().SetVideoPanel(&self_->panel);
    handler_.SelfView().SetScreenButton(&self_->screen);
    handler_.SelfView().SetPanel(&self_->caption);
    handler_.SetSeparateWindowFactory([this]() -> std::unique_ptr<SeparateVideoWindow> {
      auto window = std::make_unique<TestWindow>();
      windows_.push_back(window.get());
      return window;
    });
    // The engine's answers: a participant per event id, its status, its render capability.
    engine_.SetProcessHandler(kOpExecute, "Receivers\\ConnectReceiver", [this](kx::Variant* v) {
      const auto found = names_.find(static_cast<int>(v->array()[2].i4()));
      if (found == names_.end()) return 3;
      v->SetArray({kx::Variant::FromPointer(reinterpret_cast<void*>(&Renderer)),
                   kx::Variant::IntPtr(100 + v->array()[2].i4()),
                   kx::Variant::Bstr(found->second)});
      return 0;
    });
    engine_.SetProcessHandler(kOpGet, "Receivers\\ParticipantStatus", [this](kx::Variant* v) {
      const auto found = flags_.find(v->bstr());
      v->SetInt(found == flags_.end() ? 0 : static_cast<int32_t>(found->second));
      return 0;
    });
    ASSERT_NO_FATAL_FAILURE(StartCore());
    handler_.SetCore(core_.get());
  }

  // Participant `index` (event id) named `name` joins with `flags`.
  void Join(int index, const std::string& name, uint32_t flags, const std::string& display = "") {
    names_[index] = name;
    flags_[name] = flags;
    if (!display.empty()) engine_.user_info[name] = {name, display, name, "", "", "", ""};
    engine_.SetProcessAnswer(kOpGet, "Receivers\\" + name + ">\\Render\\GetCapability", 0,
                             kx::Variant::I4(index % 2));
    handler_.ReceiverAdded(index);
  }
  TMultiConfParticapant& SlotAt(int i) {
    return handler_.Particapants().Items(static_cast<size_t>(i));
  }
  SlotControls& ControlsAt(int i) { return *controls_[static_cast<size_t>(i)]; }
  // Where the engine was last told to draw `name`'s pictures.
  const void* DrawnInto(const std::string& name) {
    return Last(kOpExecute, "Receivers\\" + name + ">\\ResetWindow").ToPointer();
  }
  static std::string Name(int i) { return "user" + std::to_string(i); }
  static std::string Display(int i) { return "User " + std::to_string(i); }
  static uint32_t FlagsOf(int i) { return i % 2 == 0 ? kAudio | kVideo : kVideo; }

  QWidget frame_;
  std::vector<std::unique_ptr<SlotControls>> controls_;
  std::unique_ptr<SlotControls> self_;
  std::vector<TestWindow*> windows_;
  std::map<int, std::string> names_;
  std::map<std::string, uint32_t> flags_;
  TMultiConfHandler handler_;
};

TEST_F(MultiConfTest, AParticipantTakesTheFirstFreeSlotWithItsPictureAndButtons) {
  Join(1, "bob", kAudio | kVideo, "Bob B");
  Join(2, "carol", kVideo);
  EXPECT_EQ(handler_.Last(), 1);
  EXPECT_EQ(
      Last(kOpExecute, "Receivers\\ConnectReceiver"),
      kx::Variant::Array(
          {kx::Variant::UIntPtr(reinterpret_cast<uintptr_t>(ControlsAt(1).panel.RenderWindow())),
           kx::Variant::FromPointer(core_->Window()), kx::Variant::I4(2)}));
  TMultiConfParticapant& bob = SlotAt(0);
  EXPECT_TRUE(bob.InUse());
  EXPECT_EQ(bob.StreamName(), "bob");
  EXPECT_EQ(bob.ReceiverName(), "bob>");
  EXPECT_TRUE(bob.Named());
  EXPECT_TRUE(bob.CanMaximize());
  EXPECT_EQ(ControlsAt(0).caption.text(), "Bob B");
  EXPECT_TRUE(ControlsAt(0).panel.Active());
  EXPECT_EQ(ControlsAt(0).panel.dwInstance(), 101u);
  EXPECT_EQ(ImageOf(&ControlsAt(0).audio), kAudioOnImage);
  EXPECT_EQ(ImageOf(&ControlsAt(0).video), kVideoOnImage);
  EXPECT_TRUE(ControlsAt(0).slider.isEnabled());
  EXPECT_EQ(ControlsAt(0).slider.value(), 100);
  EXPECT_TRUE(ControlsAt(0).screen.isEnabled());
  // carol: no display name known, audio off.
  EXPECT_FALSE(SlotAt(1).Named());
  EXPECT_EQ(ControlsAt(1).caption.text(), "carol");
  EXPECT_EQ(ImageOf(&ControlsAt(1).audio), kAudioOffImage);
  EXPECT_FALSE(ControlsAt(1).slider.isEnabled());

  // A click on bob's audio button asks for his audio off and waits for the change.
  ControlsAt(0).audio.click();
  EXPECT_FALSE(ControlsAt(0).audio.isEnabled());
  EXPECT_FALSE(ControlsAt(0).slider.isEnabled());
  EXPECT_EQ(Last(kOpSet, "Receivers\\ParticipantStatus"),
            kx::Variant::Array({kx::Variant::Bstr("bob"), kx::Variant::I4(kVideo)}));
  EXPECT_EQ(bob.Status(), kAudio | kVideo);
  engine_.receiver_states[7] = {static_cast<int>(kVideo), "bob"};
  handler_.ReceiverChanged(7);
  EXPECT_TRUE(ControlsAt(0).audio.isEnabled());
  EXPECT_EQ(ImageOf(&ControlsAt(0).audio), kAudioOffImage);
  EXPECT_FALSE(ControlsAt(0).slider.isEnabled());
  // Video off by the same way: the screen button goes too.
  ControlsAt(0).video.click();
  EXPECT_FALSE(ControlsAt(0).video.isEnabled());
  EXPECT_FALSE(ControlsAt(0).screen.isEnabled());
  EXPECT_EQ(Last(kOpSet, "Receivers\\ParticipantStatus"),
            kx::Variant::Array({kx::Variant::Bstr("bob"), kx::Variant::I4(0)}));
  // The slider sets the volume on the engine's scale.
  ControlsAt(1).slider.setEnabled(true);
  ControlsAt(1).slider.setValue(50);
  EXPECT_EQ(Last(kOpSet, "Receivers\\carol>\\RenderAudio\\Volume"), kx::Variant::I4(32768));
  EXPECT_EQ(SlotAt(1).Volume(), 50);
}

TEST_F(MultiConfTest, EdgeCasesOfComingAndGoing) {
  // Refused by the engine: the slot is free again.
  handler_.ReceiverAdded(99);
  EXPECT_EQ(handler_.Last(), -1);
  EXPECT_FALSE(SlotAt(0).InUse());
  for (int i = 0; i < 8; ++i) Join(i + 1, Name(i), FlagsOf(i));
  EXPECT_EQ(handler_.Last(), 7);
  // A ninth finds no slot: the engine is not even asked.
  const size_t asked = Values(kOpExecute, "Receivers\\ConnectReceiver").size();
  Join(20, "ninth", kVideo);
  EXPECT_EQ(Values(kOpExecute, "Receivers\\ConnectReceiver").size(), asked);
  // A stream that ended for no used slot changes nothing.
  engine_.ClearCalls();
  handler_.StreamClosed("nobody>");
  EXPECT_TRUE(engine_.CallsOf("KXProcess").empty());
  // A stream that ended for a slot: that participant leaves.
  handler_.StreamClosed(Name(7) + ">");
  EXPECT_EQ(Last(kOpExecute, "Receivers\\DisconnectReceiver"), kx::Variant::Bstr(Name(7) + ">"));
  EXPECT_EQ(handler_.Last(), 6);
  // A slot whose receiver came without a stream name is only freed.
  Join(30, "", kVideo);
  EXPECT_EQ(handler_.Last(), 7);
  engine_.ClearCalls();
  handler_.StreamClosed(">");
  EXPECT_FALSE(SlotAt(7).InUse());
  EXPECT_EQ(handler_.Last(), 6);
  EXPECT_TRUE(engine_.CallsOf("KXProcess").empty());
  // Pending slots: only those are cleared.
  TMultiConfHandlerTestAccess::MarkPending(SlotAt(6));
  handler_.ClearPendingSlots();
  EXPECT_FALSE(SlotAt(6).InUse());
  EXPECT_TRUE(SlotAt(5).InUse());
  EXPECT_EQ(handler_.Last(), 5);
}

// Every shape of a leave: n slots used, the leaver first, in the middle or last, the last
// slot docked or in its own window. The last used slot moves into the leaver's.
TEST_F(MultiConfTest, ALeaverIsReplacedByTheLastUsedSlot) {
  struct Case {
    int used;
    int leaver;
    bool last_undocked;
  };
  std::vector<Case> cases;
  for (int used = 1; used <= 8; ++used) {
    for (int leaver : {0, used / 2, used - 1}) {
      for (bool undocked : {false, true}) {
        if (std::none_of(cases.begin(), cases.end(), [&](const Case& c) {
              return c.used == used && c.leaver == leaver && c.last_undocked == undocked;
            })) {
          cases.push_back({used, leaver, undocked});
        }
      }
    }
  }
  int next_index = 1000;
  for (const Case& c : cases) {
    SCOPED_TRACE("used " + std::to_string(c.used) + ", leaver " + std::to_string(c.leaver) +
                 (c.last_undocked ? ", last undocked" : ", last docked"));
    handler_.RestoreSelfView(nullptr);
    ASSERT_EQ(handler_.Last(), -1);
    windows_.clear();
    for (int i = 0; i < c.used; ++i) Join(next_index++, Name(i), FlagsOf(i), Display(i));
    const int last = c.used - 1;
    if (c.last_undocked) {
      ControlsAt(last).screen.click();
      ASSERT_FALSE(SlotAt(last).Docked());
      ASSERT_EQ(windows_.size(), 1u);
    }
    const void* last_window_panel =
        c.last_undocked ? windows_[0]->VideoPanel()->RenderWindow() : nullptr;
    SlotAt(last).SetFullPanel(true);
    engine_.receiver_states[next_index] = {0, Name(c.leaver)};
    handler_.ReceiverRemoved(next_index++);

    EXPECT_EQ(handler_.Last(), c.used - 2);
    EXPECT_EQ(Last(kOpExecute, "Receivers\\DisconnectReceiver"),
              kx::Variant::Bstr(Name(c.leaver) + ">"));
    EXPECT_EQ(Last(kOpSet, "Receivers\\ParticipantStatus"),
              kx::Variant::Array({kx::Variant::Bstr(Name(c.leaver)), kx::Variant::I4(0)}));
    // Those before the leaver and between it and the last stay as they were.
    for (int i = 0; i < last; ++i) {
      if (i == c.leaver) continue;
      EXPECT_EQ(SlotAt(i).StreamName(), Name(i)) << i;
      EXPECT_EQ(ControlsAt(i).caption.text().toStdString(), Display(i)) << i;
    }
    if (c.leaver != last) {
      // The leaver's slot shows the last one's participant.
      TMultiConfParticapant& n = SlotAt(c.leaver);
      SlotControls& nc = ControlsAt(c.leaver);
      EXPECT_TRUE(n.InUse());
      EXPECT_EQ(n.StreamName(), Name(last));
      EXPECT_EQ(n.ReceiverName(), Name(last) + ">");
      EXPECT_EQ(nc.caption.text().toStdString(), Display(last));
      EXPECT_EQ(n.Docked(), !c.last_undocked);
      EXPECT_EQ(ImageOf(&nc.screen), c.last_undocked ? kScreenUndockedImage : kScreenDockedImage);
      EXPECT_EQ(ImageOf(&nc.video), kVideoOnImage);
      const bool audio = (FlagsOf(last) & kAudio) != 0;
      EXPECT_EQ(ImageOf(&nc.audio), audio ? kAudioOnImage : kAudioOffImage);
      EXPECT_EQ(nc.slider.isEnabled(), audio);
      if (audio) {
        EXPECT_EQ(nc.slider.value(), 100);
      }
      EXPECT_TRUE(nc.screen.isEnabled());
      if (c.last_undocked) {
        // The picture stays in the window, which now docks back into the leaver's slot.
        EXPECT_EQ(DrawnInto(Name(last)), last_window_panel);
        EXPECT_EQ(n.SeparateWindow(), windows_[0]);
        EXPECT_FALSE(nc.photo.isHidden());
        windows_[0]->close();
        EXPECT_TRUE(n.Docked());
        EXPECT_EQ(ImageOf(&nc.screen), kScreenDockedImage);
      }
      EXPECT_EQ(DrawnInto(Name(last)), nc.panel.RenderWindow());
      EXPECT_TRUE(nc.panel.Active());
      EXPECT_EQ(nc.panel.dwProc(), &Renderer);
    }
    // The last used slot is reset.
    TMultiConfParticapant& gone = SlotAt(last);
    SlotControls& gc = ControlsAt(last);
    EXPECT_FALSE(gone.InUse());
    EXPECT_EQ(gone.StreamName(), "");
    EXPECT_TRUE(gone.Docked());
    EXPECT_EQ(gone.Volume(), 100);
    EXPECT_EQ(gc.caption.text(), "");
    EXPECT_TRUE(gc.photo.isHidden());
    EXPECT_FALSE(gc.audio.isEnabled());
    EXPECT_EQ(ImageOf(&gc.audio), kAudioOnImage);
    EXPECT_FALSE(gc.video.isEnabled());
    EXPECT_EQ(ImageOf(&gc.video), kVideoOnImage);
    EXPECT_FALSE(gc.screen.isEnabled());
    EXPECT_EQ(ImageOf(&gc.screen), kScreenDockedImage);
    EXPECT_FALSE(gc.slider.isEnabled());
    EXPECT_EQ(gc.slider.value(), 0);
    EXPECT_FALSE(gc.panel.Active());
  }
}

TEST_F(MultiConfTest, UndockingMovesThePictureIntoAWindowWithASnapshotAndDockingBack) {
  engine_.SetProcessHandler(kOpGet, "Receivers\\bob>\\Render\\GetImage", [](kx::Variant* v) {
    auto* block = static_cast<uint8_t*>(v->array()[0].ToPointer());
    const size_t bytes = v->array()[1].bool_val() != 0 ? 160 * 120 * 4 : 320 * 240 * 4;
    for (size_t i = 0; i < bytes; i += 4) {
      block[i] = 0x10;      // blue
      block[i + 1] = 0x20;  // green
      block[i + 2] = 0xC0;  // red
    }
    return 0;
  });
  Join(1, "bob", kAudio | kVideo, "Bob B");
  SlotControls& c = ControlsAt(0);
  c.screen.click();
  ASSERT_EQ(windows_.size(), 1u);
  TestWindow& window = *windows_[0];
  EXPECT_FALSE(SlotAt(0).Docked());
  EXPECT_TRUE(window.isVisible());
  EXPECT_EQ(window.windowTitle(), "Bob B");
  EXPECT_TRUE(window.maximize);  // bob's renderer can
  EXPECT_EQ(DrawnInto("bob"), window.VideoPanel()->RenderWindow());
  EXPECT_TRUE(window.VideoPanel()->Active());
  EXPECT_EQ(window.VideoPanel()->dwInstance(), 101u);
  EXPECT_FALSE(c.panel.Active());
  EXPECT_EQ(ImageOf(&c.screen), kScreenUndockedImage);
  EXPECT_FALSE(c.photo.isHidden());
  EXPECT_EQ(c.photo.pixmap().toImage().pixelColor(5, 5), QColor(0xC0, 0x20, 0x10));
  // A double click on the snapshot brings the window forward.
  QMouseEvent click(QEvent::MouseButtonDblClick, QPointF(5, 5), QPointF(5, 5), Qt::LeftButton,
                    Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(&c.photo, &click);
  EXPECT_EQ(window.raised, 1);

  // Docked by the screen button: the picture comes back, the window closes.
  c.screen.click();
  EXPECT_TRUE(SlotAt(0).Docked());
  EXPECT_FALSE(window.isVisible());
  EXPECT_EQ(DrawnInto("bob"), c.panel.RenderWindow());
  EXPECT_TRUE(c.panel.Active());
  EXPECT_TRUE(c.photo.isHidden());
  EXPECT_EQ(ImageOf(&c.screen), kScreenDockedImage);
  // A double click on the panel undocks again; bob's video going off docks it.
  QCoreApplication::sendEvent(&c.panel, &click);
  ASSERT_EQ(windows_.size(), 2u);
  EXPECT_FALSE(SlotAt(0).Docked());
  engine_.receiver_states[5] = {static_cast<int>(kAudio), "bob"};
  handler_.ReceiverChanged(5);
  EXPECT_TRUE(SlotAt(0).Docked());
  EXPECT_FALSE(windows_[1]->isVisible());
  EXPECT_EQ(DrawnInto("bob"), c.panel.RenderWindow());
  EXPECT_EQ(ImageOf(&c.video), kVideoOffImage);
  EXPECT_FALSE(c.screen.isEnabled());
  EXPECT_FALSE(c.photo.isHidden());
}

TEST_F(MultiConfTest, WithoutAWindowFactoryNothingUndocks) {
  handler_.SetSeparateWindowFactory(nullptr);
  Join(1, "bob", kAudio | kVideo);
  EXPECT_FALSE(ControlsAt(0).screen.isEnabled());
  SlotAt(0).Undock();
  EXPECT_TRUE(SlotAt(0).Docked());
  EXPECT_EQ(SlotAt(0).SeparateWindow(), nullptr);
  EXPECT_TRUE(ControlsAt(0).panel.Active());
}

TEST_F(MultiConfTest, UserNamesComeForTheStreamsCallIdInAConferenceOnly) {
  Join(1, "bob", kVideo);
  Join(2, "carol", kVideo);
  engine_.user_info["bob"] = {"bob", "Bob B", "bob", "", "", "", ""};
  engine_.user_info["carol"] = {"carol", "Carol C", "carol-other", "", "", "", ""};
  // Not in a conference: nothing.
  handler_.RefreshUserNames();
  EXPECT_FALSE(SlotAt(0).Named());
  TKXCoreTestAccess::SetState(*core_, csInConference);
  {
    // As the core calls it: with its user-list lock held.
    std::lock_guard lock(core_->UserListLock());
    handler_.RefreshUserNames();
  }
  EXPECT_TRUE(SlotAt(0).Named());
  EXPECT_EQ(ControlsAt(0).caption.text(), "Bob B");
  EXPECT_FALSE(SlotAt(1).Named());
  EXPECT_EQ(ControlsAt(1).caption.text(), "carol");
  // My own slot shows my name.
  EXPECT_EQ(self_->caption.text(), core_->MyDisplayName());
}

TEST_F(MultiConfTest, MyOwnSlotMovesTheCamerasPicture) {
  kx::ManualClock clock;
  ManualTick tick;
  TKXHardWare hardware(clock, tick);
  TKXCameraDevice& camera = hardware.CameraDevices().Add("VideoCaptureSlot");
  camera.SetVideoPanel(&self_->panel);
  hardware.SetCore(core_.get());
  engine_.SetProcessAnswer(kOpGet, "Sender\\VideoCaptureDevices\\VideoCaptureList", 0,
                           Strings({"Cam A"}));
  engine_.SetProcessAnswer(kOpExecute, "Sender\\VideoCaptureSlot\\VideoCapture\\Connect", 0,
                           kx::Variant::I4(0));
  engine_.SetProcessAnswer(
      kOpExecute, "Sender\\AddVideoCapture", 0,
      kx::Variant::Array(
          {kx::Variant::FromPointer(reinterpret_cast<void*>(&Renderer)), kx::Variant::IntPtr(9)}));
  hardware.CoreStarted();
  // Not connected: no undocking.
  handler_.SelfView().SetCamera(&camera);
  EXPECT_FALSE(self_->screen.isEnabled());
  handler_.SelfView().Undock();
  EXPECT_TRUE(handler_.SelfView().Docked());

  camera.SetDeviceName("Cam A");
  camera.Connect();
  ASSERT_TRUE(camera.Connected());
  handler_.SelfView().SetCamera(&camera);
  EXPECT_TRUE(self_->screen.isEnabled());
  EXPECT_TRUE(self_->panel.Active());
  handler_.SetMaximizeAllowed(true);
  self_->screen.click();
  ASSERT_EQ(windows_.size(), 1u);
  EXPECT_FALSE(handler_.SelfView().Docked());
  EXPECT_EQ(camera.VideoPanel(), windows_[0]->VideoPanel());
  EXPECT_EQ(Last(kOpExecute, "Sender\\VideoCaptureSlot\\ResetWindow").ToPointer(),
            windows_[0]->VideoPanel()->RenderWindow());
  EXPECT_TRUE(windows_[0]->maximize);
  EXPECT_TRUE(windows_[0]->isVisible());
  EXPECT_EQ(Values(kOpGet, "Sender\\VideoCaptureSlot\\Render\\GetImage").size(), 1u);
  // Closing the window docks it.
  windows_[0]->close();
  EXPECT_TRUE(handler_.SelfView().Docked());
  EXPECT_EQ(camera.VideoPanel(), &self_->panel);
  EXPECT_EQ(Last(kOpExecute, "Sender\\VideoCaptureSlot\\ResetWindow").ToPointer(),
            self_->panel.RenderWindow());

  // The frame closes: everyone leaves and the camera goes to the main window's panel.
  Join(1, "bob", kVideo);
  TVideoPanel main_panel;
  handler_.RestoreSelfView(&main_panel);
  EXPECT_EQ(handler_.Last(), -1);
  EXPECT_EQ(camera.VideoPanel(), &main_panel);
  EXPECT_TRUE(main_panel.Active());
  hardware.CoreStopping();
}

}  // namespace
}  // namespace testing
}  // namespace brisvane
