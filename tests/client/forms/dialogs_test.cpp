// The login dialog on its own, and the login and logout the main window runs through it.

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QCoreApplication>
#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

#include "client/components/common/program_globals.h"
#include "client/components/ui/iui.h"
#include "client/forms/dialogs/tlogin_form.h"
#include "client/forms/main/tmain_form.h"
#include "platform/registry/reg_key.h"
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
using testing::FakeCore;
using testing::FakeUi;

// Login is tested at two levels: TLoginForm alone, built on fakes, and then the same dialog as the
// main window opens it from ActionLogin. The fakes write what they are asked to do into one
// CallLog, and the checks read that log together with the dialog's result. In the window tests the
// dialog blocks inside trigger(), so its answer is armed with WhenModal beforehand, and Drain
// afterwards runs whatever was queued. The window starts in csConnected, where ActionLogin logs
// in; in csLoggedIn the same action logs out.
TEST(Dialogs, TheLoginDialogSendsOnlyACompleteLoginWithItsAutoLoginChoice) {
  struct Case {
    const char* name;
    QString user;
    QString password;
    bool auto_login;
    int result;
    const char* logged;  // nullptr: no login went out
  };
  const Case cases[] = {
      {"no user name", "", "secret", false, kResultIgnore, nullptr},
      {"no password", "alice", "", false, kResultAbort, nullptr},
      {"both, without automatic login", "alice", "secret", false, kResultOk, "Login alice 0"},
      {"both, with automatic login", "alice", "secret", true, kResultOk, "Login alice 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Log, fakes and form are new for each case, so a login from one case cannot satisfy the check
    // of the next.
    CallLog log;
    FakeCore core(log);
    FakeUi ui(log);
    QString reported;
    TLoginForm form(nullptr, core, ui, [&reported](const QString& name) { reported = name; });
    form.Login()->setText(c.user);
    form.Password()->setText(c.password);
    form.AutoLoginBox()->setChecked(c.auto_login);
    form.OkButtonClick();
    EXPECT_EQ(form.result(), c.result);
    EXPECT_EQ(log.Has("Login"), c.logged != nullptr) << log.Text();
    if (c.logged != nullptr) {
      // The login has to be the last entry, so nothing may be logged after it. The password is
      // checked through the fake core because the log must not contain it.
      EXPECT_EQ(log.Entries().back(), c.logged);
      EXPECT_EQ(core.LastPassword(), c.password);
      EXPECT_EQ(reported, c.user);
      EXPECT_EQ(log.Text().find("secret"), std::string::npos) << "the password is never logged";
    }
    EXPECT_EQ(form.Password()->echoMode(), QLineEdit::Password);
  }
}

TEST(Dialogs, RegisterIsThereOnlyWithTheServersRegistrationAddress) {
  CallLog log;
  FakeCore core(log);
  FakeUi ui(log);
  {
    // The inner scope destroys this form before the property is set. The second form is built
    // afterwards and so meets the address from its start.
    TLoginForm form(nullptr, core, ui);
    form.show();
    EXPECT_FALSE(form.RegButton()->isEnabled());
  }
  core.properties["registration_url"] = "https://r.example/join";
  TLoginForm form(nullptr, core, ui);
  form.show();
  ASSERT_TRUE(form.RegButton()->isEnabled());
  form.RegButton()->click();
  EXPECT_TRUE(log.Has("OpenUrl https://r.example/join")) << log.Text();
  EXPECT_EQ(form.result(), kResultClosed);
}

// The main window's ActionLogin, answered in its dialog or box.
class LoginFlowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A store of this test's own: tests of this program may run side by side.
    ASSERT_FALSE(store_.path().empty());
    ::setenv("MORVELTA_HKCU_DB", (store_.path() + "/hkcu.sqlite").c_str(), 1);
    // The path is set before the registry is reset and the window is built, so what the window
    // reads and writes lands in this test's store. The globals are shared by the whole program and
    // are renewed to drop what an earlier test left.
    kx::Registry::Reset();
    ProgramGlobals() = TProgramGlobals();
    form_ = std::make_unique<TMainForm>(TMainFormParts{core_, books_, ui_, saver_, clock_,
                                                       std::make_unique<FakeTrayBackend>(&tray_)});
    // An empty hook keeps the closing window from ending the test program.
    form_->TerminateApplication = [] {};
    core_.MoveTo(csConnected);
  }
  void TearDown() override {
    // The window goes through its own shutdown while the fakes still exist, and only then is
    // destroyed.
    form_->RequestClose();
    form_.reset();
  }

  static void Drain() {
    // One pass can post work that a later pass has to run, hence several. None of them waits for a
    // timer that is not yet due.
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  }

  kx::testing::TempDir store_{"kx-login-flow"};
  // The log comes before the fakes built on it. Members are destroyed in reverse order, so form_,
  // being last, goes before everything it was given.
  CallLog log_;
  FakeCore core_{log_};
  testing::FakeBooks books_{log_};
  FakeUi ui_{log_};
  testing::FakeScreenSaver saver_{log_};
  kx::ManualClock clock_{1000};
  FakeTrayBackend::Record tray_;
  std::unique_ptr<TMainForm> form_;
};

TEST_F(LoginFlowTest, TheLoginDialogStartsFromTheLastLoginAndReportsWhatIsMissing) {
  core_.settings["Lastlogin"] = kx::Variant::Bstr("alice");
  QString filled;
  // This must be armed before trigger(), which returns only when the dialog has closed. The user
  // name is copied out here because the dialog is gone by the time it is checked.
  WhenModal([&filled](QDialog* dialog) {
    auto* login = qobject_cast<TLoginForm*>(dialog);
    ASSERT_NE(login, nullptr);
    filled = login->Login()->text();
    login->Password()->setText("pw");
    login->AutoLoginBox()->setChecked(true);
    login->OkButton()->click();
  });
  form_->ActionLogin->trigger();
  Drain();
  EXPECT_EQ(filled, "alice");
  EXPECT_TRUE(log_.Has("Login alice 1")) << log_.Text();
  EXPECT_EQ(form_->LoginForm(), nullptr) << "gone once its exec() returned";

  // Without clearing, "Login alice 1" from the first round would fail the check below that no
  // login went out.
  log_.Clear();
  WhenModal([](QDialog* dialog) {
    auto* login = qobject_cast<TLoginForm*>(dialog);
    login->Login()->setText("alice");
    // An empty password ends the dialog with kResultAbort, as in the table of the first test, and
    // the window answers that with one box.
    login->Password()->clear();
    login->OkButton()->click();
  });
  form_->ActionLogin->trigger();
  Drain();
  EXPECT_FALSE(log_.Has("Login ")) << log_.Text();
  EXPECT_EQ(log_.Count("Box"), 1) << "no password: told so";
}

TEST_F(LoginFlowTest, LoggingOutIsConfirmedAndHangsUpFirst) {
  core_.MoveTo(csLoggedIn);
  struct Case {
    const char* name;
    int answer;
    bool calling;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"No keeps the login", kResultNo, false, {}},
      {"Yes logs out", kResultYes, false, {"Logout"}},
      {"Yes in a call hangs up first", kResultYes, true, {"Hangup", "Logout"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The state is set anew for each case, since the case before may have logged out. With
    // csInConference the logout has a call to end first.
    core_.SetState(c.calling ? csInConference : csLoggedIn);
    log_.Clear();
    // The answer has to be in place before trigger(), because the confirmation is asked while the
    // action runs.
    ui_.answers = {c.answer};
    form_->ActionLogin->trigger();
    Drain();
    ASSERT_TRUE(log_.Has("Confirm")) << log_.Text();
    std::vector<std::string> got;
    // Only these two entries are kept, in log order. A call therefore has to give exactly Hangup
    // and then Logout, while other entries such as Confirm do not disturb the comparison.
    for (const std::string& entry : log_.Entries()) {
      if (entry == "Hangup" || entry == "Logout") got.push_back(entry);
    }
    EXPECT_EQ(got, c.expected) << log_.Text();
  }
}

}  // namespace
}  // namespace brisvane
