// The main window on FakeCore, FakeBooks, FakeUi and FakeScreenSaver (offscreen): its start,
// its shutdown order, the call-to box, incoming queries, view modes and the status texts.

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QTimer>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "client/components/common/program_globals.h"
#include "client/components/core/core_types.h"
#include "client/forms/main/main_constants.h"
#include "client/forms/main/tmain_form.h"
#include "platform/registry/reg_key.h"
#include "platform/registry/reg_number.h"
#include "platform/sys/manual_clock.h"
#include "tests/client/forms/when_modal.h"
#include "tests/client/support/call_log.h"
#include "tests/client/support/fake_books.h"
#include "tests/client/support/fake_core.h"
#include "tests/client/support/fake_screen_saver.h"
#include "tests/client/support/fake_ui.h"
#include "tests/client/systray/fake_tray_backend.h"
#include "tests/support/proxies/temp_dir.h"

namespace brisvane {
namespace {

using brisvane::testing::WhenModal;

using testing::CallLog;
using testing::FakeBooks;
using testing::FakeCore;
using testing::FakeScreenSaver;
using testing::FakeUi;

// A real TMainForm runs on fakes that share one CallLog, and the tests drive it through its
// actions, core events and timers fired by hand. Log positions prove the order of start and
// shutdown. A test first prepares settings, registry and tray, then calls Make(), then moves the
// core through its states up to the one it needs. Prompts and boxes raised by core events appear
// only from the event loop, so a test arms WhenModal where a dialog needs an answer and then calls
// Drain(). The core and the registry store outlive a window, which lets a second window read what
// the first one wrote.
constexpr char kProgramKey[] = "Software\\Morvelta\\Brisvane";

// "Initialized" as the next window finds it: nullopt removes it.
void SetInitialized(std::optional<int32_t> value) {
  kx::RegKey key;
  // A failed ASSERT returns from this helper only; the calling test carries on.
  ASSERT_EQ(kx::RegKey::Open(kx::Hive::kCurrentUser, kProgramKey, false, true, &key),
            kx::RegStatus::kOk);
  if (!value) {
    // The result is not checked, so removing a value that is already absent counts as success.
    key.DeleteValue("Initialized");
    return;
  }
  // The number is stored lowest byte first, so 3 becomes 03 00 00 00 and 258 would become 02 01 00
  // 00. Going through uint32_t keeps the shifts well defined for negative values too.
  const auto v = static_cast<uint32_t>(*value);
  const uint8_t bytes[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8),
                            static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 24)};
  ASSERT_EQ(key.SetValue("Initialized", kx::kRegDword, bytes), kx::RegStatus::kOk);
}

// An absent key, an absent value and a value that is no number all come back as nullopt, so a
// caller cannot tell them apart.
std::optional<int32_t> Initialized() {
  kx::RegKey key;
  if (kx::RegKey::Open(kx::Hive::kCurrentUser, kProgramKey, true, false, &key) !=
      kx::RegStatus::kOk) {
    return std::nullopt;
  }
  kx::RegValue value;
  int32_t number = 0;
  if (key.QueryValue("Initialized", &value) != kx::RegStatus::kOk ||
      !kx::ReadRegNumber(value, &number)) {
    return std::nullopt;
  }
  return number;
}

// A timer's timeout, raised by hand.
void Fire(QTimer* timer) { QMetaObject::invokeMethod(timer, "timeout", Qt::DirectConnection); }

// SetUp prepares only the store. Each test calls Make() itself, so it can change settings, tray
// and hidden_start_ before the window reads them.
class MainFormTest : public ::testing::Test {
 protected:
  // A store of this test's own: tests of this program may run side by side.
  void SetUp() override {
    ASSERT_FALSE(store_.path().empty());
    ::setenv("MORVELTA_HKCU_DB", (store_.path() + "/hkcu.sqlite").c_str(), 1);
    kx::Registry::Reset();
    // 3 is the finished state, so first-run wizards and audio preparation stay out of the way
    // unless a test stores something else.
    SetInitialized(3);
  }

  void TearDown() override {
    // Tests that already closed and dropped their window leave nothing to do here.
    if (form_) Close();
  }

  // The window as the main procedure makes it, with the globals of a fresh start.
  void Make() {
    // The globals are renewed before HiddenStart is copied in; the other way round, the reset
    // would wipe the flag.
    ProgramGlobals() = TProgramGlobals();
    ProgramGlobals().HiddenStart = hidden_start_;
    // Each window owns a new tray backend, but all of them use the same tray_ record, so its
    // availability can be set before the window exists.
    form_ = std::make_unique<TMainForm>(TMainFormParts{core_, books_, ui_, saver_, clock_,
                                                       std::make_unique<FakeTrayBackend>(&tray_)});
    // Both hooks write into the shared log, so their place among the core's calls can be checked,
    // and the test program keeps running.
    form_->TerminateApplication = [this] { log_.Add("Terminate"); };
    form_->OnClosed = [this] { log_.Add("Closed"); };
  }

  void Close() {
    form_->RequestClose();
    form_.reset();
  }

  // As the user types into the call-to box (the first key clears the hint).
  void TypeCallTo(const QString& text) {
    form_->CallingID->lineEdit()->clear();
    // Key events make the line edit report editing by the user, which setting its text directly
    // would not.
    QTest::keyClicks(form_->CallingID->lineEdit(), text);
  }

  static void Drain() {
    // Several passes are made because handling one event may post another. Nothing here waits for
    // a timer to fall due.
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  }

  kx::testing::TempDir store_{"kx-main-form"};
  // The fakes are built from log_, so it has to come before them. form_ is last and is therefore
  // destroyed first.
  CallLog log_;
  FakeCore core_{log_};
  FakeBooks books_{log_};
  FakeUi ui_{log_};
  FakeScreenSaver saver_{log_};
  kx::ManualClock clock_{1000};
  FakeTrayBackend::Record tray_;
  // Make() copies this into the globals, so a change has no effect on a window that already
  // exists.
  bool hidden_start_ = false;
  std::unique_ptr<TMainForm> form_;
};

TEST_F(MainFormTest, StartupInitializedDecidesTheFirstRunAndIsWrittenOnce) {
  struct Case {
    const char* name;
    std::optional<int32_t> stored;
    bool wizards;
    int prepare_audio;
    std::optional<int32_t> after;
  };
  // Below 2 the wizards and the audio preparation both run; at 2 only the audio does; from 3 on
  // neither. What was lower ends as 3, but 7 stays 7, so a higher number is never lowered.
  const Case cases[] = {
      {"absent", std::nullopt, true, 1, 3},
      {"0", 0, true, 1, 3},
      {"1", 1, true, 1, 3},
      {"2: the audio only", 2, false, 1, 3},
      {"3: done", 3, false, 0, 3},
      {"7: later versions", 7, false, 0, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetInitialized(c.stored);
    // Cleared before Make(), because PrepareAudio is logged while the window is being built.
    log_.Clear();
    Make();
    EXPECT_EQ(form_->FirstRunWizards(), c.wizards);
    EXPECT_EQ(form_->LoginWizardPending(), c.wizards);
    EXPECT_EQ(log_.Count("PrepareAudio"), c.prepare_audio) << log_.Text();
    // Read while the window is still open, which shows that the value is written during the start
    // and not at closing.
    EXPECT_EQ(Initialized(), c.after);
    form_->Skin();  // the window stays whole until it closes
    Close();
  }
}

TEST_F(MainFormTest, StartupStartsTheCoreWithTheSwitchesAndHidesOnlyWithATray) {
  ProgramGlobals() = TProgramGlobals();
  Make();
  // Presence is checked first: for a missing entry Find gives a negative position, which would
  // pass the comparison below.
  EXPECT_TRUE(log_.Has("SetSubsystem 0")) << log_.Text();
  EXPECT_LT(log_.Find("SetSubsystem"), log_.Find("Start "));
  EXPECT_FALSE(form_->StartsHidden());
  Close();

  struct Case {
    const char* name;
    bool tray;
    bool hidden;
    bool minimised;
  };
  const Case cases[] = {
      {"a tray to hide in", true, true, false},
      {"no tray: minimised, never without a window or an icon", false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The backend is made inside Make(), so availability has to be decided before it.
    tray_.available = c.tray;
    hidden_start_ = true;
    Make();
    EXPECT_EQ(form_->StartsHidden(), c.hidden);
    EXPECT_EQ(form_->isMinimized() || (form_->windowState() & Qt::WindowMinimized), c.minimised);
    Close();
  }

  // The first run shows the window whatever the command line says.
  SetInitialized(0);
  // hidden_start_ is still true and there is a tray, the combination that hid the window above.
  // Only the stored 0 can be why it shows now, and the start also clears the global flag.
  tray_.available = true;
  Make();
  EXPECT_FALSE(form_->StartsHidden());
  EXPECT_FALSE(ProgramGlobals().HiddenStart);
}

TEST_F(MainFormTest, StartupClosesOnceInItsOrderAndWhatItWroteComesBack) {
  Make();
  // The core is walked into a running call so that closing has something to hang up, and the
  // checked ActionPip gives the next window a setting to read back.
  core_.MoveTo(csConnected);
  core_.MoveTo(csLoggedIn);
  TypeCallTo("bob@demo");
  form_->ActionConnect->trigger();
  core_.MoveTo(csCalling);
  core_.MoveTo(csInConference);
  form_->ActionPip->setChecked(true);
  // From here the log holds only the shutdown, so the positions below cannot point at entries from
  // the start.
  log_.Clear();
  // Three requests in a row, two by RequestClose() and one by the window's own close(). The first
  // does the work and the others must add nothing.
  form_->RequestClose();
  form_->RequestClose();
  form_->close();

  const int hangup = log_.Find("Hangup");
  const int show_self = log_.Find("WriteSetting ShowSelf=");
  const int history = log_.Find("SetHistory");
  const int locale = log_.Find("WriteSetting Locale=");
  const int skin = log_.Find("SetSkinName");
  const int stop = log_.Find("Stop");
  // The comparisons below are chained from this position, so the test stops if there was no
  // hangup.
  ASSERT_GE(hangup, 0) << log_.Text();
  EXPECT_LT(log_.Find("SetClosing 1"), hangup);
  EXPECT_LT(hangup, show_self);
  EXPECT_LT(show_self, history);
  EXPECT_LT(history, locale);
  EXPECT_LT(locale, skin);
  EXPECT_LT(skin, stop);
  EXPECT_EQ(log_.Count("Stop"), 1) << "FormClose once";
  EXPECT_EQ(log_.Count("Closed"), 1);
  // Exactly one entry may follow Stop: in a log of 12 entries it has index 10.
  EXPECT_EQ(log_.Find("Stop"), static_cast<int>(log_.Entries().size()) - 2)
      << "the core stops last" << log_.Text();
  EXPECT_EQ(core_.History(), std::vector<std::string>{"bob@demo"}) << log_.Text();
  // The window is already closed, so it is only destroyed here, making room for the next one.
  form_.reset();

  // The next window reads back what this one wrote.
  Make();
  EXPECT_TRUE(form_->ActionPip->isChecked());
  ASSERT_EQ(form_->CallingID->count(), 1);
  EXPECT_EQ(form_->CallingID->itemText(0), "bob@demo");
}

TEST_F(MainFormTest, StartupCloseQueryRefusesDuringTheStartAndHidesToTheTrayWhenAsked) {
  Make();
  // While this flag is set, close() is refused. It is raised by hand to stand for a window still
  // being made, and lowered again so that the later closes count.
  ProgramGlobals().ShutdownStarted = true;
  form_->close();
  EXPECT_FALSE(log_.Has("Stop")) << "no close before the window is made";
  ProgramGlobals().ShutdownStarted = false;

  // With this setting close() only hides the window in the tray and the core keeps running.
  // RequestClose() passes over the setting and shuts down.
  core_.settings["CloseToTray"] = kx::Variant::UI1(1);
  form_->show();
  form_->close();
  EXPECT_FALSE(log_.Has("Stop"));
  EXPECT_TRUE(form_->HiddenInTray());
  form_->RequestClose();
  EXPECT_EQ(log_.Count("Stop"), 1) << "a requested close goes through";
}

TEST_F(MainFormTest, StartupForgetsALocaleThatDoesNotLoad) {
  // A locale that does not load leaves the window without a language file. Closing then overwrites
  // the stored name with an empty one, so the next start does not try it again.
  core_.settings["Locale"] = kx::Variant::Bstr("../x.ln0");
  Make();
  EXPECT_TRUE(form_->LanguageFile().isEmpty());
  log_.Clear();
  form_->RequestClose();
  EXPECT_TRUE(log_.Has("WriteSetting Locale=\n") || log_.Find("WriteSetting Locale=") >= 0);
  kx::Variant stored;
  // The text starts as "?" so that a read which left it untouched could not pass for the empty
  // string.
  std::string text = "?";
  core_.ReadSetting("Locale", true, &stored);
  ASSERT_TRUE(stored.ToString(&text));
  EXPECT_EQ(text, "");
  form_.reset();
}

TEST_F(MainFormTest, CallFlowTheCallToBoxKeepsTenCalleesNewestFirst) {
  Make();
  core_.MoveTo(csConnected);
  core_.MoveTo(csLoggedIn);
  // A name without @ or # is refused with one box, and no call goes out.
  TypeCallTo("bob");
  form_->ActionConnect->trigger();
  EXPECT_FALSE(log_.Has("Call ")) << "an id needs @ or #";
  EXPECT_EQ(log_.Count("Box"), 1);

  // Eleven callees, u0 to u10, go into a list of ten. Each new one enters at the front, so u10
  // leads, u1 is last and u0 has dropped out.
  for (int i = 0; i < 11; ++i) {
    TypeCallTo(QString("u%1@demo").arg(i));
    form_->ActionConnect->trigger();
  }
  EXPECT_TRUE(log_.Has("Call u10@demo 0")) << log_.Text();
  QStringList list = form_->CallToList();
  ASSERT_EQ(list.size(), 10);
  EXPECT_EQ(list.front(), "u10@demo");
  EXPECT_EQ(list.back(), "u1@demo") << "the oldest fell out";

  // Callees are compared without regard to case. The old u5@demo is removed and the new spelling
  // goes to the front, so the size stays at ten.
  TypeCallTo("U5@DEMO");
  form_->ActionConnect->trigger();
  list = form_->CallToList();
  EXPECT_EQ(list.size(), 10);
  EXPECT_EQ(list.front(), "U5@DEMO") << "another case moves to the top";
  EXPECT_FALSE(list.contains("u5@demo"));

  // This sets the text without key events, much as a paste would bring a whole string at once, and
  // the line breaks have to go there too.
  form_->CallingID->setEditText("carol@\r\ndemo");
  EXPECT_EQ(form_->CallingID->currentText(), "carol@demo") << "line breaks removed";
}

TEST_F(MainFormTest, CallFlowAQueryWithdrawnBeforeItsPromptShowsNone) {
  Make();
  core_.MoveTo(csConnected);
  core_.MoveTo(csLoggedIn);
  // The core's event only creates the prompt object. Its dialog waits for the event loop, which
  // has not run yet, so Prompt() is still null.
  core_.RaiseIncomming(true, itCall);
  EXPECT_TRUE(log_.Has("Wake")) << log_.Text();
  ASSERT_NE(form_->IncomingPrompt(), nullptr);
  EXPECT_EQ(form_->IncomingPrompt()->Prompt(), nullptr) << "never inside the core's event";
  // The query is withdrawn before the event loop runs. The waiting prompt is dropped and the call
  // counts as missed, with no answer sent to the core.
  core_.RaiseIncomming(false, itCall);
  EXPECT_EQ(form_->IncomingPrompt(), nullptr);
  EXPECT_EQ(form_->MissedCount(), 1);
  // The missed notice follows from the event loop; Cancel starts the count again.
  bool noticed = false;
  // Armed before Drain(), because the notice opens, and blocks, while the events are being
  // processed.
  WhenModal([&noticed](QDialog* dialog) {
    noticed = dialog->objectName() == "MissedForm";
    dialog->reject();
  });
  Drain();
  EXPECT_TRUE(noticed);
  EXPECT_EQ(form_->MissedCount(), 0);
  EXPECT_FALSE(log_.Has("AcceptCall")) << log_.Text();
  EXPECT_FALSE(log_.Has("RejectCall"));
}

TEST_F(MainFormTest, CallFlowTheIncomingPromptAnswersYesNoAndEscape) {
  struct Case {
    const char* name;
    int key;
    const char* expected;
  };
  const Case cases[] = {
      {"Enter accepts", Qt::Key_Return, "AcceptCall 0"},
      {"Escape rejects", Qt::Key_Escape, "RejectCall"},
  };
  // One window serves both cases, so the second also shows that a prompt can follow one that was
  // already answered.
  Make();
  core_.MoveTo(csConnected);
  core_.MoveTo(csLoggedIn);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log_.Clear();
    core_.RaiseIncomming(true, itCall);
    QString shown;
    // The key is captured by value and the name by reference. That holds because the dialog runs
    // inside Drain(), before this round of the loop ends.
    WhenModal([&shown, key = c.key](QDialog* dialog) {
      shown = dialog->objectName();
      QTest::keyClick(dialog, static_cast<Qt::Key>(key));
    });
    Drain();
    EXPECT_EQ(shown, "IncommingForm");
    EXPECT_TRUE(log_.Has(c.expected)) << log_.Text();
    // The sum must be one, so neither a second answer nor the opposite one may slip in.
    EXPECT_EQ(log_.Count("AcceptCall") + log_.Count("RejectCall"), 1) << log_.Text();
  }
}

TEST_F(MainFormTest, CallFlowACallBreakShowsItsBoxOrBusyIndicationAfterTheEvent) {
  struct Case {
    const char* name;
    TCallBreakReason reason;
    bool box;        // a box from the event loop
    // "*" marks a case that must show the busy indication but whose text is not compared.
    QString status;  // the busy indication's text; empty: none
  };
  const Case cases[] = {
      {"cancelled: only the sounds stop", cbCancelled, false, ""},
      {"connection lost", cbConnectionLost, false, ""},
      {"conference closed", cbConferenceClosed, false, ""},
      {"no credits", cbNoCredits, true, ""},
      {"user not found", cbUserNotFound, true, ""},
      {"server busy", cbServerBusy, false, "Server is busy ...."},
      {"server full", cbServerFull, false, "Server is busy ...."},
      {"busy", cbBusy, false, "*"},
      {"not available", cbNotAvailable, false, "*"},
  };
  Make();
  core_.MoveTo(csConnected);
  core_.MoveTo(csLoggedIn);
  int calls = 0;
  // The hook counts its calls, so each break can be shown to reach the request step exactly once.
  form_->CallProcessStep = [&calls] { ++calls; };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Ends the indication left by the case before, so BusyToneOn() speaks only for the current
    // reason.
    form_->StopBusyTone();
    core_.SetState(csCalling);
    log_.Clear();
    const int before = calls;
    core_.RaiseCallBreak(c.reason);
    EXPECT_EQ(log_.Count("Box"), 0) << "never inside the core's event";
    EXPECT_EQ(calls, before + 1) << "the request step runs last";
    Drain();
    EXPECT_EQ(log_.Count("Box"), c.box ? 1 : 0) << log_.Text();
    EXPECT_EQ(form_->BusyToneOn(), !c.status.isEmpty());
    // What follows concerns the busy indication, which these reasons do not raise.
    if (c.status.isEmpty()) continue;
    EXPECT_TRUE(form_->BusyTimer->isActive());
    if (c.status != "*") {
      EXPECT_EQ(form_->StatusLabel->text(), c.status);
    }
    // Raising the timeout by hand ends the indication without waiting for the real interval.
    Fire(form_->BusyTimer);
    EXPECT_FALSE(form_->BusyToneOn()) << "the busy timer ends it";
  }
}

TEST_F(MainFormTest, LayoutStatusTextsShowRatesAndTheCallsDuration) {
  Make();
  // 12345 bytes are 98760 bits, or 98.76 thousand, shown with one decimal as 98.8. Zero is still
  // written with its decimal.
  core_.sent_bytes = 12345;
  core_.received_bytes = 0;
  Fire(form_->StatTimer);
  EXPECT_EQ(form_->StatusRateSent->text(), "Snd: 98.8 kb/s");
  EXPECT_EQ(form_->StatusRateReceived->text(), "Rcv: 0.0 kb/s");

  // The name contains markup on purpose. As plain text the label shows the tags instead of
  // rendering them bold.
  core_.other_display_name = "<b>x</b>";
  core_.MoveTo(csConnected);
  core_.MoveTo(csLoggedIn);
  core_.MoveTo(csCalling);
  core_.MoveTo(csInConference);
  // 3723 seconds are 1 hour, 2 minutes and 3 seconds. The clock moves only by hand, so the
  // duration is exact, and the label is refreshed by firing CallTimer.
  clock_.Advance(std::chrono::seconds(3723));
  Fire(form_->CallTimer);
  EXPECT_TRUE(form_->StatusLabel->text().contains("01:02:03"))
      << form_->StatusLabel->text().toStdString();
  EXPECT_TRUE(form_->StatusLabel->text().contains("<b>x</b>"));
  EXPECT_EQ(form_->StatusLabel->textFormat(), Qt::PlainText) << "a display name shows literally";
}

TEST_F(MainFormTest, LayoutViewModesSetTheirGeometryAndComeBack) {
  Make();
  form_->show();
  // Kept so that the return from the compact view can be compared with the real starting size.
  const QSize normal = form_->Client()->size();
  EXPECT_EQ(normal, QSize(kMainClientWidth, kMainClientHeight));
  form_->SetViewMode(kViewCompact);
  EXPECT_EQ(form_->ViewMode(), kViewCompact);
  EXPECT_EQ(form_->Client()->size(), QSize(202, 120));
  // The video takes 160 of the 202 pixels in width and the full height, leaving a strip of 42
  // pixels beside it.
  EXPECT_EQ(form_->MainVideoPanel->geometry(), QRect(0, 0, 160, 120));
  EXPECT_TRUE(form_->windowFlags() & Qt::WindowStaysOnTopHint);
  form_->SetViewMode(kViewNormal);
  EXPECT_EQ(form_->Client()->size(), normal);
  EXPECT_FALSE(form_->windowFlags() & Qt::WindowStaysOnTopHint);

  // Remembered before group mode disables the item, because leaving group mode must restore this
  // value and not simply enable it.
  const bool full_screen = form_->FullScreenItem->isEnabled();
  core_.MoveTo(csConnected);
  core_.MoveTo(csLoggedIn);
  // The right is granted before group mode is requested, and the ASSERT below stops the test if
  // the mode was not entered.
  core_.rights = 1;  // arMultiConference
  form_->SetConferenceMode(kModeGroup);
  ASSERT_EQ(form_->ConferenceMode(), kModeGroup);
  ASSERT_NE(form_->GroupFrame(), nullptr);
  EXPECT_EQ(form_->GroupFrame()->geometry(), QRect(1, 65, 482, 362));
  form_->SetViewMode(kViewCompact);
  EXPECT_EQ(form_->ViewMode(), kViewNormal) << "group mode stays in the normal view";
  EXPECT_FALSE(form_->FullScreenItem->isEnabled());
  // Leaving group mode removes its frame, so a pointer taken from GroupFrame() earlier must not be
  // used afterwards.
  form_->SetConferenceMode(kModeStandard);
  EXPECT_EQ(form_->GroupFrame(), nullptr);
  EXPECT_EQ(form_->FullScreenItem->isEnabled(), full_screen) << "given back";
}

}  // namespace
}  // namespace brisvane
