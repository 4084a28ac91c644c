// TMainForm: the login and logout action, the delayed login after a hidden start, the
// missed-calls notice, the server properties, and the first-run sequence with its login page.

#include <QApplication>
#include <QTimer>

#include "client/components/common/language_module.h"
#include "client/forms/dialogs/missed_answer.h"
#include "client/forms/dialogs/tlogin_form.h"
#include "client/forms/dialogs/tmissed_form.h"
#include "client/forms/info/tinfo_form_form.h"
#include "client/forms/main/main_constants.h"
#include "client/forms/main/tmain_form.h"

namespace brisvane {

void TMainForm::ActionLoginExecute() {
  if (isVisible()) {
    raise();
    activateWindow();
    // Another dialog has the user's attention: the login waits for the next time.
    if (QApplication::activeModalWidget() != nullptr) return;
  }
  if (core_.State() <= csConnected) {
    ActionLoginLoggedOut();
  } else {
    ActionLoginLoggedIn();
  }
}

void TMainForm::ActionLoginLoggedOut() {
  if (login_form_ != nullptr) return;
  const QPointer<TLoginForm> form =
      new TLoginForm(this, core_, ui_, [this](const QString& name) { last_login_name_ = name; });
  login_form_ = form;
  kx::Variant last = kx::Variant::Bstr("");
  core_.ReadSetting(kSettingLastLogin, true, &last);
  std::string name;
  last.ToString(&name);
  form->Login()->setText(QString::fromStdString(name).left(kMaxTextChars));
  login_dialog_open_ = true;
  UpdateControls();
  const int result = form->exec();
  if (result == kResultAbort) {
    ui_.IncCallMessage(mkWarning, LoadLocalizedStr(54887), mbOK);
  } else if (result == kResultIgnore) {
    ui_.IncCallMessage(mkWarning, LoadLocalizedStr(54886), mbOK);
  }
  login_dialog_open_ = false;
  // Its exec() has returned: it may go.
  delete form.data();
  login_form_ = nullptr;
  UpdateControls();
}

void TMainForm::ActionLoginLoggedIn() {
  login_dialog_open_ = true;
  UpdateControls();
  const int answer = ui_.ConfirmAction(LoadLocalizedStr(54917), kSettingAskConfirmation);
  login_dialog_open_ = false;
  UpdateControls();
  if (answer != kResultYes) return;
  const TKXCallState state = core_.State();
  if (state == csCalling || state == csInConference) core_.Hangup();
  StopSounds();
  core_.Logout();
}

void TMainForm::StartDelayedLogin() {
  delete DelayedLoginTimer.data();
  // The application's: it runs while the window is hidden.
  DelayedLoginTimer = new QTimer(QCoreApplication::instance());
  DelayedLoginTimer->setObjectName(QStringLiteral("DelayedLoginTimer"));
  DelayedLoginTimer->setSingleShot(true);
  DelayedLoginTimer->setInterval(kDelayedLoginMs);
  connect(DelayedLoginTimer, &QTimer::timeout, this, &TMainForm::DelayedLoginFired);
  DelayedLoginTimer->start();
}

void TMainForm::DelayedLoginFired() {
  if (DelayedLoginTimer != nullptr) DelayedLoginTimer->deleteLater();
  DelayedLoginTimer = nullptr;
  // An automatic login got there first: nothing to do.
  if (core_.State() == csConnected) ActionLoginExecute();
}

void TMainForm::MissedCallsMessage() {
  if (missed_form_ != nullptr) {
    missed_form_->SetCount(missed_count_);
    return;
  }
  const QPointer<TMissedForm> form = new TMissedForm(this);
  missed_form_ = form;
  form->SetCount(missed_count_);
  MissedAnswer = 0;
  form->exec();
  const int answer = MissedAnswer;
  const bool closed_by_program = form == nullptr || form->FreeOnClose();
  delete form.data();
  missed_form_ = nullptr;
  if (closed_by_program) return;
  if (answer == 1) {
    missed_count_ = 0;
    missed_since_ = first_missed_time_;
    first_missed_time_ = QDateTime();
    // The history window shows the calls since then; it comes with its form.
    if (ActionHistory->isVisible()) ActionHistory->trigger();
  } else if (answer == 2) {
    missed_count_ = 0;
    first_missed_time_ = QDateTime();
    missed_since_ = QDateTime::currentDateTime();
  }
}

void TMainForm::PropertiesReceived() {
  properties_received_ = true;
  // The Get More menus and the version check come with the skins and languages.
  if (login_wizard_pending_ && network_part_done_) {
    login_wizard_pending_ = false;
    network_part_done_ = false;
    Later([this] { ShowLoginWizard(); });
  }
}

void TMainForm::FirstRun() {
  first_run_wizards_ = false;
  update();
  delete info_form_.data();
  info_form_ = new TInfoFormForm(this, ui_);
  // The language page comes with the languages, the hardware page with the hardware setup,
  // the network page with the network wizard: until then the network part counts as done.
  network_part_done_ = true;
  if (login_wizard_pending_ && properties_received_) {
    login_wizard_pending_ = false;
    network_part_done_ = false;
    ShowLoginWizard();
  }
}

void TMainForm::ShowLoginWizard() {
  if (info_form_ == nullptr || info_form_->isVisible()) return;
  const QPointer<TInfoFormForm> form = info_form_;
  form->SetRegistrationURL(QString::fromStdString(core_.GetProperty(kPropertyRegistration)));
  form->SetPrivacyURL(QString::fromStdString(core_.GetProperty(kPropertyPrivacy)));
  form->ShowLoginPage();
  if (core_.State() == csConnected) {
    form->exec();
    if (form != nullptr && form->LoginChosen()) ActionLoginExecute();
  }
  delete form.data();
  info_form_ = nullptr;
}

}  // namespace brisvane
