#pragma once

// TLoginForm: the login dialog (client 282 x 144, centred on the main window). It hands the
// user name, the password and the automatic-login choice to the core and ends; the login's
// outcome arrives later as a transition or a warning. The dialog's result says what happened:
// OK (the login went out), Ignore (no user name), Abort (no password), Cancel.
//
// The password box is masked; the password goes to ICore::Login only and is never logged.
// Register opens the server's "registration_url" (enabled only when there is one).
//
// Threads: the main thread.

#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QString>
#include <functional>

#include "client/components/core/icore.h"
#include "client/components/skin/skin_frame.h"
#include "client/components/ui/iui.h"

namespace brisvane {

class TLoginForm : public QDialog {
  Q_OBJECT

 public:
  // `on_login` learns the user name of a login that went out (the main window's
  // LastLoginName).
  TLoginForm(QWidget* owner, ICore& core, IUi& ui,
             std::function<void(const QString&)> on_login = nullptr);

  QLineEdit* Login() const { return login_; }
  QLineEdit* Password() const { return password_; }
  QCheckBox* AutoLoginBox() const { return auto_login_; }
  QPushButton* OkButton() const { return ok_button_; }
  QPushButton* CancelButton() const { return cancel_button_; }
  QPushButton* RegButton() const { return reg_button_; }
  const QString& RegistrationURL() const { return registration_url_; }

  void reject() override;

 public slots:
  void Localize();
  void OkButtonClick();
  void RegButtonClick();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  ICore& core_;
  IUi& ui_;
  std::function<void(const QString&)> on_login_;
  SkinFrame* skin_;
  QLabel* label3_;
  QLineEdit* login_;
  QLabel* label4_;
  QLineEdit* password_;
  QCheckBox* auto_login_;
  QPushButton* ok_button_;
  QPushButton* cancel_button_;
  QPushButton* reg_button_;
  QString registration_url_;
};

}  // namespace brisvane
