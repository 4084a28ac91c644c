/*
 * Collects a user name and password and passes them to the core. showEvent prepares each showing
 * by emptying the password and reading the registration address again. OkButtonClick then checks
 * the boxes, reports the name through on_login_ and logs in. The form's handlers all end it with
 * done(), whose result tells the caller how it ended.
 */
#include "client/forms/dialogs/tlogin_form.h"

#include "client/components/common/format_text.h"
#include "client/components/common/language_module.h"
#include "client/components/common/localize_forms.h"
#include "client/components/common/program_globals.h"
#include "client/components/skin/form_controls.h"
#include "client/forms/dialogs/dialogs_constants.h"

namespace brisvane {

// The core and the UI are kept as references, so both must outlive the form.
TLoginForm::TLoginForm(QWidget* owner, ICore& core, IUi& ui,
                       std::function<void(const QString&)> on_login)
    : QDialog(owner), core_(core), ui_(ui), on_login_(std::move(on_login)) {
  setObjectName(QStringLiteral("LoginForm"));
  skin_ = new SkinFrame(this);
  skin_->SetMaximizeIcon(false);
  skin_->SetMinimizeIcon(false);
  skin_->SetClientSize(QSize(kLoginClientWidth, kLoginClientHeight));
  connect(skin_, &SkinFrame::CloseClicked, this, &TLoginForm::reject);
  QWidget* client = skin_->Client();

  label3_ = MakeLabel(client, "Label3", 8, 16, 90);
  login_ = new QLineEdit(client);
  login_->setObjectName(QStringLiteral("Login"));
  login_->setGeometry(104, 14, 170, 23);
  login_->setMaxLength(kMaxLoginChars);
  label4_ = MakeLabel(client, "Label4", 8, 50, 90);
  password_ = new QLineEdit(client);
  password_->setObjectName(QStringLiteral("Password"));
  password_->setGeometry(104, 48, 170, 23);
  password_->setMaxLength(kMaxLoginChars);
  password_->setEchoMode(QLineEdit::Password);
  auto_login_ = new QCheckBox(client);
  auto_login_->setObjectName(QStringLiteral("AutoLoginBox"));
  auto_login_->setGeometry(104, 80, 170, 20);
  auto_login_->setChecked(false);
  ok_button_ = MakeButton(client, "OkButton", QRect(2, 112, 88, 25));
  ok_button_->setDefault(true);
  cancel_button_ = MakeButton(client, "SeSkinButton2", QRect(97, 112, 88, 25));
  reg_button_ = MakeButton(client, "regButton", QRect(192, 112, 88, 25));
  connect(ok_button_, &QPushButton::clicked, this, &TLoginForm::OkButtonClick);
  connect(cancel_button_, &QPushButton::clicked, this, &TLoginForm::reject);
  connect(reg_button_, &QPushButton::clicked, this, &TLoginForm::RegButtonClick);

  RegisterForm(this);
  Localize();
}

void TLoginForm::Localize() {
  skin_->SetCaption(FormatText(55148, {ProgramGlobals().ServiceName}));
  // Text 55136 is also the login button's caption in TInfoFormForm, so the colon is added here and
  // not expected in the text.
  label3_->setText(LoadLocalizedStr(55136) + QStringLiteral(":"));
  label4_->setText(LoadLocalizedStr(55186));
  auto_login_->setText(LoadLocalizedStr(55109));
  ok_button_->setText(LoadLocalizedStr(55213));
  cancel_button_->setText(LoadLocalizedStr(55214));
  reg_button_->setText(LoadLocalizedStr(55108));
}

void TLoginForm::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Dropping the focus first makes the setFocus() below a real focus change, even for the box that
  // had it at the last showing.
  if (QWidget* focused = focusWidget()) focused->clearFocus();
  setResult(kResultClosed);
  // Only the password is emptied. A name left from an earlier showing stays, and the focus then
  // goes to the password box instead of the name box.
  password_->clear();
  registration_url_ = QString::fromStdString(core_.GetProperty(kRegistrationUrlProperty));
  reg_button_->setEnabled(!registration_url_.isEmpty());
  CentreOn(this, parentWidget());
  (login_->text().isEmpty() ? login_ : password_)->setFocus();
}

void TLoginForm::OkButtonClick() {
  const QString user = login_->text();
  // The name is tested first, so two empty boxes give Ignore, not Abort.
  if (user.isEmpty()) {
    done(kResultIgnore);
    return;
  }
  if (password_->text().isEmpty()) {
    done(kResultAbort);
    return;
  }
  // Runs before Login, so the name is already noted when the core starts to act on it. The handler
  // is optional, hence the test.
  if (on_login_) on_login_(user);
  core_.Login(user, password_->text(), auto_login_->isChecked());
  // The form can be shown again, so the box is emptied as soon as the core has been given the
  // password.
  password_->clear();
  done(kResultOk);
}

void TLoginForm::RegButtonClick() {
  ui_.OpenUrl(registration_url_);
  // Going to register ends the dialog with the same result as cancelling.
  done(kResultClosed);
}

void TLoginForm::reject() { done(kResultClosed); }

}  // namespace brisvane
